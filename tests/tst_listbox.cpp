#include "TListBox.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QSignalSpy>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTextDocument>

#include <memory>

using Mark = TListBox::Mark;

namespace {
struct Receipt
{
    Mark mark = Mark::None;
    QString description;
};

// How a mark looks, told by a pixel of its disc above the sign.
QString lookOf(const QImage &mark)
{
    const QColor pixel = mark.pixelColor(mark.width() / 2, mark.height() / 6);
    if (pixel.alpha() == 0)
        return QStringLiteral("blank");
    if (pixel.green() > 2 * pixel.red() && pixel.green() > pixel.blue())
        return QStringLiteral("green");
    if (pixel.red() > 2 * pixel.green() && pixel.red() > pixel.blue())
        return QStringLiteral("red");
    return pixel.name();
}

// Where the list's style puts the text of a line, laid out as the list's delegate lays it.
struct OpenedView : QListView
{
    using QListView::initViewItemOption;
};
struct OpenedDelegate : QStyledItemDelegate
{
    using QStyledItemDelegate::initStyleOption;
};
QRect textRect(const TListBox &list, int line)
{
    const QModelIndex index = list.model()->index(line, 0);
    QStyleOptionViewItem option;
    (list.*&OpenedView::initViewItemOption)(&option);
    option.rect = list.visualRect(index);
    const auto *delegate = qobject_cast<const QStyledItemDelegate *>(list.itemDelegate());
    (delegate->*&OpenedDelegate::initStyleOption)(&option, index);
    return list.style()->subElementRect(QStyle::SE_ItemViewItemText, &option, &list);
}

// A list of lines whose receipts are read from receipts, line by line.
struct ReceiptList
{
    explicit ReceiptList(qsizetype lines) : receipts(lines)
    {
        for (qsizetype line = 0; line < lines; ++line)
            list.Add(QStringLiteral("http://h/a%1.rar").arg(line));
    }
    void setReceipts()
    {
        list.SetReceipts([this](int line) { return receipts.at(line).mark; },
                         [this](int line) { return receipts.at(line).description; });
    }
    QVariant data(int line, int role) const { return list.model()->index(line, 0).data(role); }

    TListBox list;
    QList<Receipt> receipts;
};
} // namespace

class TestListBox : public QObject
{
    Q_OBJECT

private slots:
    void dragOffersTheSelectionInListOrder_data();
    void dragOffersTheSelectionInListOrder();
    void receiptShownForItsLine_data();
    void receiptShownForItsLine();
    void marksKeepTheLinesInPlace();
    void changedReceiptsShownAnew_data();
    void changedReceiptsShownAnew();
};

void TestListBox::dragOffersTheSelectionInListOrder_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QList<int>>("selectedRows"); // in the order they are selected
    QTest::addColumn<QByteArray>("uriList");
    QTest::addColumn<QString>("text");

    const QStringList parts{"http://example.com/files/part0001.rar",
                            "http://example.com/files/part0002.rar",
                            "http://example.com/files/part0003.rar"};
    QTest::addRow("one of several")
        << parts << QList<int>{1} << QByteArray("http://example.com/files/part0002.rar\r\n")
        << parts.at(1);
    QTest::addRow("several, selected out of order")
        << parts << QList<int>{2, 0}
        << QByteArray("http://example.com/files/part0001.rar\r\n"
                      "http://example.com/files/part0003.rar\r\n")
        << parts.at(0) + '\n' + parts.at(2);
    // A URL may hold neither spaces nor Cyrillic: the text keeps them, the URL encodes them.
    const QString cyrillic = QStringLiteral("http://сайт.рф/мои файлы/Глава 01.txt");
    QTest::addRow("space and Cyrillic")
        << QStringList{cyrillic} << QList<int>{0}
        << QByteArray("http://xn--80aswg.xn--p1ai/%D0%BC%D0%BE%D0%B8%20%D1%84%D0%B0%D0%B9%D0%BB"
                      "%D1%8B/%D0%93%D0%BB%D0%B0%D0%B2%D0%B0%2001.txt\r\n")
        << cyrillic;
    // Typed without a scheme, or with a lone %: nothing is guessed, nothing is lost.
    QTest::addRow("no scheme, a lone percent sign")
        << QStringList{"h/d/a01.zip", "http://h/50%.zip"} << QList<int>{0, 1}
        << QByteArray("h/d/a01.zip\r\nhttp://h/50%25.zip\r\n")
        << QStringLiteral("h/d/a01.zip\nhttp://h/50%.zip");
    // A link that is no URL is left out of the URLs rather than sent as an empty line.
    QTest::addRow("one no URL") << QStringList{"http://[::1/a01.rar", "http://h/a02.rar"}
                                << QList<int>{0, 1} << QByteArray("http://h/a02.rar\r\n")
                                << QStringLiteral("http://[::1/a01.rar\nhttp://h/a02.rar");
    QTest::addRow("none a URL") << QStringList{"http://[::1/a01.rar"} << QList<int>{0}
                                << QByteArray() << QStringLiteral("http://[::1/a01.rar");
}

// What a drag offers is what the view hands the model when it starts one: the selected
// indexes, in the order they were selected.
void TestListBox::dragOffersTheSelectionInListOrder()
{
    QFETCH(QStringList, links);
    QFETCH(QList<int>, selectedRows);
    QFETCH(QByteArray, uriList);
    QFETCH(QString, text);

    TListBox list;
    for (const QString &link : links)
        list.Add(link);
    for (int row : selectedRows)
        list.selectionModel()->select(list.model()->index(row, 0), QItemSelectionModel::Select);
    const QModelIndexList dragged = list.selectionModel()->selectedIndexes();
    for (const QModelIndex &index : dragged)
        QVERIFY(list.model()->flags(index) & Qt::ItemIsDragEnabled);

    const std::unique_ptr<QMimeData> offered(list.model()->mimeData(dragged));
    QVERIFY(offered);
    QCOMPARE(offered->hasFormat("text/uri-list"), !uriList.isEmpty());
    QCOMPARE(offered->data("text/uri-list"), uriList);
    QCOMPARE(offered->text(), text);
    list.CopySelection();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(list.Items(), links);

    std::sort(selectedRows.begin(), selectedRows.end());
    QCOMPARE(list.SelectedLines(), selectedRows);
}

void TestListBox::receiptShownForItsLine_data()
{
    QTest::addColumn<Mark>("mark");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("look");

    QTest::addRow("taken") << Mark::Taken << "CopyQ\nuGet"
                           << "green";
    QTest::addRow("missed") << Mark::Missed << "CopyQ\nuGet — пропущено"
                            << "red";
    QTest::addRow("nobody reading") << Mark::None << ""
                                    << "blank";
    QTest::addRow("no mark, a description") << Mark::None << "Никто не читал"
                                            << "blank";
    // The names come from other programs' files: whatever they hold is shown as it is.
    QTest::addRow("bold markup") << Mark::Taken << "<b>x</b>"
                                 << "green";
    QTest::addRow("image") << Mark::Missed << "<img src=\"file:///etc/hostname\">uGet"
                           << "red";
    QTest::addRow("entity, spaces, lone bracket") << Mark::Taken << "a &amp;  b < c"
                                                  << "green";
}

// The line between two lines without receipts gets its own, in each of its roles.
void TestListBox::receiptShownForItsLine()
{
    QFETCH(Mark, mark);
    QFETCH(QString, description);
    QFETCH(QString, look);

    ReceiptList lines(3);
    lines.receipts[1] = {mark, description};
    lines.setReceipts();

    const QSize iconSize = lines.list.iconSize();
    for (int line : {0, 1, 2}) {
        const auto icon = lines.data(line, Qt::DecorationRole).value<QIcon>();
        QCOMPARE(icon.actualSize(iconSize), iconSize);
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage image = icon.pixmap(iconSize, ratio).toImage();
            QCOMPARE(image.size(), iconSize * ratio);
            QCOMPARE(lookOf(image), line == 1 ? look : QStringLiteral("blank"));
        }
    }
    // A screen reader is told each line's text, and the receipt's as it is.
    QAccessibleInterface *const accessible = QAccessible::queryAccessibleInterface(&lines.list);
    for (int line : {0, 1, 2}) {
        QCOMPARE(accessible->child(line)->text(QAccessible::Name), lines.list.Items().at(line));
        QCOMPARE(accessible->child(line)->text(QAccessible::Description),
                 line == 1 ? description : QString());
    }
    for (int line : {0, 2})
        QVERIFY(!lines.data(line, Qt::ToolTipRole).isValid());

    const QVariant toolTip = lines.data(1, Qt::ToolTipRole);
    if (description.isEmpty()) {
        QVERIFY(!toolTip.isValid());
        return;
    }
    // Shown as rich text, so that nothing in it is taken for markup by a guess.
    QVERIFY(Qt::mightBeRichText(toolTip.toString()));
    QTextDocument shown;
    shown.setHtml(toolTip.toString());
    QCOMPARE(shown.toPlainText(), description);
}

// Every line's text starts at the same place, whether it has a mark or not, and the marks
// follow the list's font.
void TestListBox::marksKeepTheLinesInPlace()
{
    ReceiptList lines(3);
    // The first line is the one the list measures all lines by.
    lines.receipts = {{Mark::None, {}}, {Mark::Taken, {}}, {Mark::Missed, {}}};
    lines.setReceipts();
    lines.list.resize(300, 100);
    lines.list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&lines.list));

    const QRect unmarked = textRect(lines.list, 0);
    QVERIFY(unmarked.left() >= lines.list.iconSize().width());
    for (int line : {1, 2}) {
        const QRect marked = textRect(lines.list, line);
        QCOMPARE(marked.left(), unmarked.left());
        QCOMPARE(marked.height(), unmarked.height());
    }

    QFont larger = lines.list.font();
    larger.setPointSize(larger.pointSize() * 2);
    lines.list.setFont(larger);
    QCOMPARE(lines.list.iconSize().height(), lines.list.fontMetrics().height());
    const auto icon = lines.data(1, Qt::DecorationRole).value<QIcon>();
    QCOMPARE(icon.availableSizes().first(), lines.list.iconSize());
}

void TestListBox::changedReceiptsShownAnew_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<QList<int>>("shownAnew"); // first and last line told, none if empty

    QTest::addRow("some lines") << 1 << 3 << QList<int>{1, 3};
    QTest::addRow("one line") << 2 << 2 << QList<int>{2, 2};
    QTest::addRow("past the end") << 3 << 9 << QList<int>{3, 4};
    QTest::addRow("before the start") << -2 << 0 << QList<int>{0, 0};
    QTest::addRow("all past the end") << 5 << 9 << QList<int>{};
    QTest::addRow("reversed") << 3 << 1 << QList<int>{};
}

void TestListBox::changedReceiptsShownAnew()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QList<int>, shownAnew);

    ReceiptList lines(5);
    // No receipts at all: the lines look as they always did, with no room for marks.
    for (int role : {Qt::DecorationRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole})
        QVERIFY(!lines.data(0, role).isValid());

    QSignalSpy changed(lines.list.model(), &QAbstractItemModel::dataChanged);
    lines.setReceipts();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 4);
    changed.clear();

    for (Receipt &receipt : lines.receipts)
        receipt = {Mark::Missed, QStringLiteral("uGet")};
    lines.list.ReceiptsChanged(first, last);
    if (shownAnew.isEmpty()) {
        QCOMPARE(changed.size(), 0);
        return;
    }
    QCOMPARE(changed.size(), 1);
    const QList<QVariant> &told = changed.at(0);
    QCOMPARE(told.at(0).toModelIndex().row(), shownAnew.at(0));
    QCOMPARE(told.at(1).toModelIndex().row(), shownAnew.at(1));
    const auto roles = told.at(2).value<QList<int>>();
    for (int role : {Qt::DecorationRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole})
        QVERIFY(roles.contains(role));
    QCOMPARE(lines.data(shownAnew.at(0), Qt::AccessibleDescriptionRole).toString(), "uGet");
}

QTEST_MAIN(TestListBox)
#include "tst_listbox.moc"
