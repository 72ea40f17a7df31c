/*
 * Checks that TMessageBox shows its text literally, shortens very long words in the middle and
 * keeps the box within the screen. The test relies on the Show calls not returning until the box
 * is closed, so a timer set beforehand inspects the open box and presses Ok. What it reads goes
 * into local variables, which are compared once the call has returned.
 */
#include "TMessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(TMessageBox::Kind)

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void showsPlainTextWithLongWordsShortened_data();
    void showsPlainTextWithLongWordsShortened();
};

void TestMessageBox::showsPlainTextWithLongWordsShortened_data()
{
    QTest::addColumn<TMessageBox::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("start"); // of what the box shows
    QTest::addColumn<QString>("end");   // empty: the box shows the whole text

    const QString markup =
        QStringLiteral("Line 1 \"http://a/<img src=x.png><a href=\"http://evil/\">x</a>文.rar\" "
                       "holds the character \"文\" (U+6587), which Windows-1251 cannot hold");
    // An error gains a full stop at its end, while the message in the next row is shown unchanged.
    QTest::addRow("error with markup")
        << TMessageBox::Kind::Error << markup << markup + u'.' << QString();
    QTest::addRow("message with markup")
        << TMessageBox::Kind::Message << u"<b>Введите</b>"_qs << u"<b>Введите</b>"_qs << QString();
    // Both ends of the long word must survive the cut, so the file name stays readable.
    QTest::addRow("error with a long link")
        << TMessageBox::Kind::Error
        << u"Line 1 \"http://a/%1/part01.rar\" holds the character \"文\" (U+6587), which "
           "Windows-1251 cannot hold"_qs.arg(QString(5000, u'x'))
        << u"Line 1 \"http://a/xx"_qs
        << u"xx/part01.rar\" holds the character \"文\" (U+6587), which Windows-1251 cannot "
           "hold."_qs;
    QTest::addRow("path of a file that cannot be created")
        << TMessageBox::Kind::Error
        << u"Cannot create file /home/%1/list.txt: нет доступа"_qs.arg(QString(3000, u'п'))
        << u"Cannot create file /home/пп"_qs << u"пп/list.txt: нет доступа."_qs;
}

void TestMessageBox::showsPlainTextWithLongWordsShortened()
{
    QFETCH(TMessageBox::Kind, kind);
    QFETCH(QString, text);
    QFETCH(QString, start);
    QFETCH(QString, end);

    QString shown;
    // These two start with values that fail the checks below, so the test can't pass if the
    // timer's code never got to read the box.
    Qt::TextFormat format = Qt::AutoText;
    bool fits = false;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        // A failed QVERIFY leaves only this lambda. Without the guard the box would stay open and
        // the Show call would never return.
        const auto close = qScopeGuard([box] { box->button(QMessageBox::Ok)->click(); });
        // The name Qt itself gives to the label that holds a message box's text.
        const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        shown = label->text();
        format = label->textFormat();
        fits = box->screen()->availableGeometry().contains(box->frameGeometry());
    });
    if (kind == TMessageBox::Kind::Error)
        TMessageBox::ShowError(text);
    else
        TMessageBox::ShowMessage(text);

    QCOMPARE(format, Qt::PlainText);
    QVERIFY(fits);
    if (end.isEmpty()) {
        QCOMPARE(shown, start);
        return;
    }
    QVERIFY2(shown.startsWith(start), qPrintable(shown));
    QVERIFY2(shown.endsWith(end), qPrintable(shown));
    QVERIFY2(shown.contains(u'…'), qPrintable(shown));
    // With 5000 x's the text is a little over 5000 characters long, so fewer than about 1300 may
    // be shown.
    QVERIFY2(shown.size() < text.size() / 4, qPrintable(shown));
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
