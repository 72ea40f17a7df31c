/*
 * Drives the program's form as a user would: a test fills the URL and name fields, picks manual or
 * automatic mode, and presses Button1. It then compares the outcome in the places where it shows:
 * the list of links, the clipboard, the fields with the next names, and the message boxes the
 * fixture collected. Refused input must leave no link behind, and a batch must leave the form
 * ready for the next press. Each test or data row has a WindowFixture of its own, so no fields or
 * lists carry over.
 */
#include "WindowFixture.h"

#include "TEdit.h"
#include "TListBox.h"
#include "TSpinEdit.h"

#include <QClipboard>
#include <QPushButton>
#include <QRadioButton>

namespace {
// The padding blanks belong to the text: the boxes are compared character for character.
const QString enterUrl = QStringLiteral("              Введите URL!              ");
const QString enterFileName = QStringLiteral("Введите имя файла!");
const QString noExtension = QStringLiteral("Имя файла не содержит расширения!");
const QString controlInUrl =
    QStringLiteral("URL содержит перевод строки или другой управляющий символ!");
const QString controlInName =
    QStringLiteral("Имя файла содержит перевод строки или другой управляющий символ!");
const QString tooLong = QStringLiteral("Ссылка получится длиннее 192 КБ!");
// That is 196,608 bytes. A Cyrillic letter takes two of them, so a link can reach the limit with
// about half as many characters.
constexpr qsizetype longestLink = 192 * 1024; // bytes of UTF-8
} // namespace

class TestLinkGeneration : public QObject
{
    Q_OBJECT

private slots:
    void checksInput_data();
    void checksInput();
    void longLinkGoesWhole_data();
    void longLinkGoesWhole();
    void batchOfThree();
    void batchSize_data();
    void batchSize();
    void linkIsTakenAsTyped();
    void nameWithoutExtensionKeepsGoing();
    void conversionErrorEndsBatch();

private:
    // Fills the fields as a user would, leaving each one, then presses Copy.
    static void copy(WindowFixture &window, const QString &url, const QString &name)
    {
        // Tests that come through here may leave out the URL's last slash and still expect it in
        // the link. Those that call setText() themselves and expect a link write the slash.
        window.type("Edit1", url);
        window.type("Edit2", name);
        QTest::mouseClick(window.control<QPushButton>("Button1"), Qt::LeftButton);
    }
    static QStringList links(const WindowFixture &window)
    {
        return window.control<TListBox>("ListBox1")->Items();
    }
};

void TestLinkGeneration::checksInput_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("focus");

    QTest::addRow("no url") << ""
                            << "a1.txt" << enterUrl << "Edit1";
    // A URL of blanks alone gets the same answer as an empty one.
    QTest::addRow("a space") << " "
                             << "a1.txt" << enterUrl << "Edit1";
    QTest::addRow("no file name") << "http://h/"
                                  << "" << enterFileName << "Edit2";
    // A link is one line, whatever a paste or a screen reader put into a field.
    QTest::addRow("line break inside the URL") << "http://a/\r\nhttp://evil.example/x/"
                                               << "part01.rar" << controlInUrl << "Edit1";
    QTest::addRow("tab in the file name") << "http://h/"
                                          << "part\t01.rar" << controlInName << "Edit2";
    // U+2028 is a separator by its Unicode category, not a control character, so a test for
    // control characters alone would let it through.
    QTest::addRow("line separator in the URL")
        << u"http://h/\u2028d/"_qs << "a1.txt" << controlInUrl << "Edit1";
    QTest::addRow("escape in the file name") << "http://h/"
                                             << "a\x1b[2J1.txt" << controlInName << "Edit2";
    // A reader gets a link in one piece: the longer field is the one to shorten.
    QTest::addRow("one byte too long, long URL")
        << u"http://h/"_qs + QString(longestLink - 15, u'a') + u'/' << "a1.txt" << tooLong
        << "Edit1";
    // 2 bytes for "u/", 98,301 letters of two bytes each and 5 for "1.txt" make 196,609 bytes, one
    // too many, though the link has only 98,308 characters. A limit counted in characters would
    // accept it.
    QTest::addRow("Cyrillic name too long in bytes, not in characters")
        << "u/" << QString(longestLink / 2 - 3, u'ж') + u"1.txt"_qs << tooLong << "Edit2";
}

void TestLinkGeneration::checksInput()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, focus);

    WindowFixture window;
    QVERIFY(window.isActive());
    window.control<TEdit>("Edit1")->setText(url);
    window.control<TEdit>("Edit2")->setText(name);
    QTest::mouseClick(window.control<QPushButton>("Button1"), Qt::LeftButton);

    // Exactly one box is expected: the first problem ends the attempt.
    QCOMPARE(window.boxes(), QList{message(shown)});
    // The cursor waits in the field the user has to correct.
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    QVERIFY(links(window).isEmpty());
    // Button2 is enabled after a successful batch, as batchOfThree() checks, so here it must still
    // be off, while Button1 stays on for another try.
    QVERIFY(!window.control<QPushButton>("Button2")->isEnabled());
    QVERIFY(window.control<QPushButton>("Button1")->isEnabled());
}

void TestLinkGeneration::longLinkGoesWhole_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("nextName");

    // 30,001 characters of URL and 5,008 of name make 35,009, so a text limit of 32,767 anywhere
    // on the way would cut the link.
    QTest::addRow("URL and name longer than 32,767 together")
        << u"http://h/"_qs + QString(29'991, u'a') + u'/' << QString(5'000, u'n') + u"0001.rar"_qs
        << QString(5'000, u'n') + u"0002.rar"_qs;
    // 2 + 2 × 98,300 + 6 is 196,608 bytes, exactly the limit and still accepted. With two digits
    // in the name, going from 00 to 01 does not change its length.
    QTest::addRow("192 KiB of UTF-8") << "u/" << QString(longestLink / 2 - 4, u'ж') + u"00.txt"_qs
                                      << QString(longestLink / 2 - 4, u'ж') + u"01.txt"_qs;
}

void TestLinkGeneration::longLinkGoesWhole()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, nextName);

    WindowFixture window;
    QVERIFY(window.isActive());
    // Manual mode makes one link for each press, whatever the batch size says.
    QTest::mouseClick(window.control<QRadioButton>("RadioButton2"), Qt::LeftButton);
    window.control<TEdit>("Edit1")->setText(url);
    window.control<TEdit>("Edit2")->setText(name);
    window.control<TEdit>("Edit2")->setFocus();
    QTest::mouseClick(window.control<QPushButton>("Button1"), Qt::LeftButton);

    QVERIFY(window.boxes().isEmpty());
    // The list, Edit4 and the clipboard are checked separately, since each could shorten a long
    // text on its own.
    QCOMPARE(links(window), QStringList{url + name});
    QCOMPARE(window.control<TEdit>("Edit4")->text(), url + name);
    QCOMPARE(QGuiApplication::clipboard()->text(), url + name);
    QCOMPARE(window.control<TEdit>("Edit2")->text(), nextName);
}

void TestLinkGeneration::batchOfThree()
{
    WindowFixture window;
    QVERIFY(window.isActive());
    window.control<TSpinEdit>("SpinEdit1")->setValue(3);
    // The number keeps its width as it grows: 007, 008 and 009 are used, then Edit2 holds 010, the
    // next to be used, and Edit3 holds 011, the one after it.
    copy(window, "http://example.com/files", "part007.rar");

    const QString url = "http://example.com/files/";
    QCOMPARE(links(window),
             QStringList({url + "part007.rar", url + "part008.rar", url + "part009.rar"}));
    // Edit4 and the clipboard hold one link at a time, so after the batch they show the last.
    QCOMPARE(window.control<TEdit>("Edit4")->text(), url + "part009.rar");
    QCOMPARE(QGuiApplication::clipboard()->text(), url + "part009.rar");
    QCOMPARE(window.control<TEdit>("Edit2")->text(), "part010.rar");
    QCOMPARE(window.control<TEdit>("Edit3")->text(), "part011.rar");
    QVERIFY(window.control<QPushButton>("Button1")->isEnabled());
    QVERIFY(window.control<QPushButton>("Button2")->isEnabled());
    // The form and the button are asked separately, because a widget can have a cursor of its own
    // that differs from its parent's.
    QCOMPARE(window.form->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(window.control<QPushButton>("Button1")->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(window.boxes().isEmpty());
}

void TestLinkGeneration::batchSize_data()
{
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<int>("count");

    QTest::addRow("manual ignores the size") << true << "25" << 1;
    QTest::addRow("automatic by one") << false << "1" << 1;
    QTest::addRow("automatic by twenty") << false << "20" << 20;
    // A lone "+" is no number; the batch then makes one link instead of none.
    QTest::addRow("invalid size reads as one") << false << "+" << 1;
}

void TestLinkGeneration::batchSize()
{
    QFETCH(bool, manual);
    QFETCH(QString, sizeText);
    QFETCH(int, count);

    WindowFixture window;
    QVERIFY(window.isActive());
    auto *size = window.control<TSpinEdit>("SpinEdit1");
    size->setValue(1);
    // Writes into the spin box's inner field, since setValue() takes only numbers and could not
    // leave a "+" there. Setting 1 first gives each row the same start.
    size->findChild<QLineEdit *>()->setText(sizeText);
    if (manual)
        QTest::mouseClick(window.control<QRadioButton>("RadioButton2"), Qt::LeftButton);
    copy(window, "u/", "f1.x");

    QCOMPARE(links(window).size(), count);
    // Numbering starts at 1, so the last link carries the count itself: 20 links end with
    // "u/f20.x", and "f21.x" is next.
    QCOMPARE(links(window).last(), QStringLiteral("u/f%1.x").arg(count));
    QCOMPARE(window.control<TEdit>("Edit2")->text(), QStringLiteral("f%1.x").arg(count + 1));
}

void TestLinkGeneration::linkIsTakenAsTyped()
{
    WindowFixture window;
    QVERIFY(window.isActive());
    QTest::mouseClick(window.control<QRadioButton>("RadioButton2"), Qt::LeftButton);
    copy(window, "http://сайт.рф/мои файлы", "Глава 01.txt");

    // Blanks and Cyrillic letters stay as they are in the list and on the clipboard, with no
    // percent-encoding. Only the slash between URL and name is added.
    const QString link = "http://сайт.рф/мои файлы/Глава 01.txt";
    QCOMPARE(links(window), QStringList{link});
    QCOMPARE(QGuiApplication::clipboard()->text(), link);
}

void TestLinkGeneration::nameWithoutExtensionKeepsGoing()
{
    WindowFixture window;
    QVERIFY(window.isActive());
    window.control<TSpinEdit>("SpinEdit1")->setValue(3);
    window.control<TEdit>("Edit1")->setText("u/");
    window.control<TEdit>("Edit2")->setText("a");
    // Edit3 gets a name unrelated to Edit2's, which shows where the second link takes its name
    // from.
    window.control<TEdit>("Edit3")->setText("b");
    QTest::mouseClick(window.control<QPushButton>("Button1"), Qt::LeftButton);

    // The first link uses "a", then "b" moves up from Edit3 to Edit2. Without an extension no
    // successor is formed, so Edit3 keeps "b" and the third link repeats it. Each of the three
    // rounds shows its box, and none ends the batch.
    QCOMPARE(links(window), QStringList({"u/a", "u/b", "u/b"}));
    QCOMPARE(window.boxes(), QList<TMessageBox::Shown>(3, message(noExtension)));
    QCOMPARE(window.control<TEdit>("Edit2")->text(), "b");
    QCOMPARE(window.control<TEdit>("Edit3")->text(), "b");
}

void TestLinkGeneration::conversionErrorEndsBatch()
{
    WindowFixture window;
    QVERIFY(window.isActive());
    window.control<TSpinEdit>("SpinEdit1")->setValue(5);
    // 2147483647 is the largest value of a 32-bit int, so counting on from 2147483646 soon leaves
    // the range. Of the five links asked for, two are made.
    copy(window, "u", "f2147483646.r");

    // The third name's successor does not convert: the batch ends after its link.
    QCOMPARE(links(window), QStringList({"u/f2147483646.r", "u/f2147483647.r"}));
    QCOMPARE(window.boxes(), QList{error("'2147483648' is not a valid integer value.")});
    // The fields stay as the error left them: Edit2 already has the name that follows the last
    // link, while Edit3 has only the part before the number.
    QCOMPARE(window.control<TEdit>("Edit2")->text(), "f2147483648.r");
    QCOMPARE(window.control<TEdit>("Edit3")->text(), "f");
    // An error must restore the form just as a normal end does, or the user could not start again.
    QVERIFY(window.control<QPushButton>("Button1")->isEnabled());
    QCOMPARE(window.form->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(window.control<QPushButton>("Button1")->cursor().shape(), Qt::ArrowCursor);
}

// Creates the QApplication that widgets need before a test builds its first window.
QTEST_MAIN(TestLinkGeneration)
#include "tst_linkgeneration.moc"
