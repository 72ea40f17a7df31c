/*
 * Checks the pure functions behind the uGet connection, with no process, window or event loop.
 * parseUGetSettings() turns the contents of Setting.json into clipboard rules, and
 * ugetMonitorTakes() applies them to a link to tell whether uGet's clipboard monitor would pick it
 * up. ugetUri() and ugetInputFile() produce what is handed over: a link in encoded form, and the
 * file that carries the links one to a line.
 */
#include "UGetProtocol.h"

#include <QTest>

class TestUGetProtocol : public QObject
{
    Q_OBJECT

private slots:
    void monitor_data();
    void monitor();
    void uri_data();
    void uri();
    void inputFile();
};

void TestUGetProtocol::monitor_data()
{
    QTest::addColumn<QByteArray>("settings"); // Setting.json; "none" for no file
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("takes");

    // Holds no "pattern", so the rows using it are judged by the default file types.
    const QByteArray on = R"({"Clipboard": {"monitor": true, "quiet": true}})";
    QTest::addRow("no settings: uGet's defaults")
        << QByteArray("none") << "http://h/files/part007.rar" << true;
    QTest::addRow("unreadable settings: uGet's defaults")
        << QByteArray("{\"Clipboard\": ") << "http://h/part007.rar" << true;
    // A missing key differs from a missing file: without a file the monitor counts as on, but a
    // Clipboard object that does not name "monitor" counts as off.
    QTest::addRow("monitor left out: off")
        << QByteArray(R"({"Clipboard": {"quiet": true}})") << "http://h/part007.rar" << false;
    QTest::addRow("monitor off") << QByteArray(R"({"Clipboard": {"monitor": false}})")
                                 << "http://h/part007.rar" << false;
    QTest::addRow("a type it takes, case aside") << on << "https://h/a/DISK1.ISO" << true;
    // The ".rar" belongs to a folder; the file's extension is "txt".
    QTest::addRow("the extension of the file name only")
        << on << "http://h/a.rar/readme.txt" << false;
    QTest::addRow("matched anywhere in the extension, as uGet does")
        << on << "http://h/part.r07" << true;
    // The extension is taken from the path, so "?session=1#top" does not hide "zip".
    QTest::addRow("query and fragment aside") << on << "http://h/part1.zip?session=1#top" << true;
    QTest::addRow("no extension") << on << "http://h/download" << false;
    QTest::addRow("a local file") << on << "file:///home/u/part1.rar" << false;
    QTest::addRow("no URL") << on << "-part1.rar" << false;
    QTest::addRow("its own pattern")
        << QByteArray(R"({"Clipboard": {"monitor": true, "pattern": "TXT"}})")
        << "http://h/notes.txt" << true;
    // A pattern of its own replaces the default one instead of adding to it. The row before shows
    // that its case does not matter either: "TXT" takes "txt".
    QTest::addRow("its own pattern, not the default")
        << QByteArray(R"({"Clipboard": {"monitor": true, "pattern": "TXT"}})")
        << "http://h/part1.rar" << false;
}

void TestUGetProtocol::monitor()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, link);
    QFETCH(bool, takes);

    // An empty optional stands for no file at all, which is not the same as a file with empty
    // contents.
    const UGetClipboard clipboard = parseUGetSettings(
        settings == "none" ? std::optional<QByteArray>() : std::optional(settings));
    QCOMPARE(ugetMonitorTakes(clipboard, link), takes);
}

void TestUGetProtocol::uri_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("uri");

    QTest::addRow("plain") << "http://example.com/files/part007.rar"
                           << "http://example.com/files/part007.rar";
    // Each Cyrillic letter becomes its two UTF-8 bytes, so м turns into %D0%BC, and the space into
    // %20.
    QTest::addRow("space and Cyrillic path")
        << "http://127.0.0.1:8000/мои файлы/part 7.rar"
        << "http://127.0.0.1:8000/%D0%BC%D0%BE%D0%B8%20%D1%84%D0%B0%D0%B9%D0%BB%D1%8B/part%207.rar";
    // A host name cannot be percent-encoded like a path; it takes the ASCII form of
    // internationalised domain names, label by label.
    QTest::addRow("Cyrillic host") << "http://пример.рф/a.rar"
                                   << "http://xn--e1afmkfd.xn--p1ai/a.rar";
    // Encoding the percent sign again would turn %20 into %2520 and ask for another file.
    QTest::addRow("percent-encoding kept as typed") << "http://h/a%20b.rar?x=1&y=2"
                                                    << "http://h/a%20b.rar?x=1&y=2";
    // uGet decides what to make of the rest.
    QTest::addRow("an option's look: as typed") << "--quit"
                                                << "--quit";
    // Without a scheme even the space and the Cyrillic letters stay unencoded.
    QTest::addRow("no scheme: as typed") << "-h/мои файлы.rar"
                                         << "-h/мои файлы.rar";
}

void TestUGetProtocol::uri()
{
    QFETCH(QString, link);
    QFETCH(QString, uri);

    QCOMPARE(ugetUri(link), uri);
}

// Every link one line, the first one too: the byte-order mark is skipped by uGet, so a first
// link's bytes are never taken for one.
void TestUGetProtocol::inputFile()
{
    // The third link begins with U+FEFF, whose UTF-8 bytes equal the mark; they are kept inside
    // the file.
    QCOMPARE(ugetInputFile({u"http://h/a.rar"_qs, u"--help"_qs, u"\uFEFFx"_qs}),
             QByteArray("\xEF\xBB\xBFhttp://h/a.rar\n--help\n\xEF\xBB\xBFx\n"));
    // The mark is written even when there are no links.
    QCOMPARE(ugetInputFile({}), QByteArray("\xEF\xBB\xBF"));
}

QTEST_APPLESS_MAIN(TestUGetProtocol)
#include "tst_ugetprotocol.moc"
