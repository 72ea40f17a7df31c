#include "TListBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include <memory>

class TestListBox : public QObject
{
    Q_OBJECT

private slots:
    void dragOffersTheSelectionInListOrder_data();
    void dragOffersTheSelectionInListOrder();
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
    QCOMPARE(offered->data("text/uri-list"), uriList);
    QCOMPARE(offered->text(), text);
    list.CopySelection();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(list.Items(), links);
}

QTEST_MAIN(TestListBox)
#include "tst_listbox.moc"
