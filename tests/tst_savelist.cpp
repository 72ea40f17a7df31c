/*
 * Checks, through the real window, what saving the link list leaves on disk and what the user is
 * told when it fails. The data rows give an address, the answer to the save dialog, the expected
 * bytes and the error text; the test builds three links from the address, clicks Button2 and
 * compares. The target starts out holding "old", so a cancelled or refused save shows as an
 * untouched file.
 */
#include "WindowFixture.h"

#include "TListBox.h"
#include "TSaveDialog.h"
#include "TSpinEdit.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker text keeps a file that cannot be opened apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

} // namespace

class TestSaveList : public QObject
{
    Q_OBJECT

private slots:
    void saveButton_data();
    void saveButton();
};

void TestSaveList::saveButton_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("answer");      // in the test's folder; empty: the user cancels
    QTest::addColumn<QByteArray>("expected"); // the file afterwards, which held "old" before
    QTest::addColumn<QString>("shown");       // the error box, if any

    // One byte per Cyrillic letter, as in Windows-1251 (п is EF), and CR LF after each link, the
    // last one included.
    const QByteArray threeLines = "http://\xEF\xF0\xE8\xEC\xE5\xF0.\xF0\xF4/a7.rar\r\n"
                                  "http://\xEF\xF0\xE8\xEC\xE5\xF0.\xF0\xF4/a8.rar\r\n"
                                  "http://\xEF\xF0\xE8\xEC\xE5\xF0.\xF0\xF4/a9.rar\r\n";
    QTest::addRow("replaces the file") << "http://пример.рф/"
                                       << "list.txt" << threeLines << QString();
    QTest::addRow("cancel") << "http://пример.рф/" << QString() << QByteArray("old") << QString();
    QTest::addRow("folder missing")
        << "http://a.ru/"
        << "missing/list.txt" << QByteArray("old")
        << "Cannot create file %1/missing/list.txt: " + QString::fromLocal8Bit(strerror(ENOENT)) +
               '.';
    // The links enter the list as usual; the refusal comes on saving and must leave the old
    // contents alone.
    QTest::addRow("character Windows-1251 cannot hold")
        << "http://文.cn/"
        << "list.txt" << QByteArray("old")
        << "Line 1 \"http://文.cn/a7.rar\" holds the character \"文\" (U+6587), which "
           "Windows-1251 cannot hold.";
}

void TestSaveList::saveButton()
{
    QFETCH(QString, url);
    QFETCH(QString, answer);
    QFETCH(QByteArray, expected);
    QFETCH(QString, shown);
    const QTemporaryDir folder;
    const QString oldFile = folder.filePath(QStringLiteral("list.txt"));
    QFile file(oldFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();

    WindowFixture window;
    QVERIFY(window.isActive());
    window.control<TSpinEdit>("SpinEdit1")->setValue(3);
    window.type("Edit1", url);
    window.type("Edit2", QStringLiteral("a7.rar"));
    QTest::mouseClick(window.control<QPushButton>("Button1"), Qt::LeftButton);
    const QStringList links = window.control<TListBox>("ListBox1")->Items();
    QCOMPARE(links.size(), 3);

    // Set before the click, which asks for the name. An empty answer is passed on as it is,
    // because filePath() of an empty name gives the folder's own path, which is not empty.
    TSaveDialog::setNextFileName(answer.isEmpty() ? answer : folder.filePath(answer));
    QTest::mouseClick(window.control<QPushButton>("Button2"), Qt::LeftButton);

    QCOMPARE(readFile(oldFile), expected);
    const QList<TMessageBox::Shown> noBoxes;
    QCOMPARE(window.boxes(),
             shown.isEmpty() ? noBoxes
                             : QList{error(shown.replace(QStringLiteral("%1"), folder.path()))});
    QCOMPARE(window.control<TListBox>("ListBox1")->Items(), links);
    // Hidden files are listed too, so a temporary file left beside list.txt would fail the test.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("list.txt")});
}

QTEST_MAIN(TestSaveList)
#include "tst_savelist.moc"
