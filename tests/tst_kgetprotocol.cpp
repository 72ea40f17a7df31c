/*
 * Checks the plain conversions between the program and KGet, with no KGet running. A numeric
 * status and its text become a DownloadOutcome, a link becomes a source that KGet will not split,
 * and a folder becomes a destination ending in a slash. The first two are table-driven: each
 * _data() function fills rows that its test fetches one at a time.
 */
#include "KGetProtocol.h"

#include <QTest>

using State = DownloadOutcome::State;

// What the program gives KGet and makes of what KGet tells of a transfer.
class TestKGetProtocol : public QObject
{
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
    void source_data();
    void source();
    void destination();
};

void TestKGetProtocol::outcome_data()
{
    QTest::addColumn<int>("status"); // transfer.status()
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<DownloadOutcome>("outcome");

    // KGet 22.12 reports a 404 or a refused connection so, and keeps at it.
    QTest::addRow("running, though the server has no such file")
        << 0 << "Downloading...." << DownloadOutcome{State::Downloading, {}};
    QTest::addRow("delayed, to be tried again")
        << 1 << "Delayed" << DownloadOutcome{State::Queued, {}};
    // The text speaks of downloading, yet status 2 gives Queued: the number alone picks the state.
    QTest::addRow("stopped: waiting for its turn")
        << 2 << "Downloading...." << DownloadOutcome{State::Queued, {}};
    // The text becomes a one-line message: outer blanks go and the inner line break turns into a
    // single space.
    QTest::addRow("aborted, in KGet's words")
        << 3 << " Cannot write\nto the file.\n"
        << DownloadOutcome{State::Failed, u"Cannot write to the file."_qs};
    // A text of nothing but blanks is empty once trimmed, so a fixed message takes its place and a
    // failure is not left unexplained.
    QTest::addRow("aborted, nothing said")
        << 3 << " " << DownloadOutcome{State::Failed, u"причина не сообщена"_qs};
    QTest::addRow("finished") << 4 << "Finished" << DownloadOutcome{State::Downloaded, {}};
    QTest::addRow("finished, kept alive (seeding)")
        << 5 << "Finished" << DownloadOutcome{State::Downloaded, {}};
    QTest::addRow("moving to another folder")
        << 6 << "Moving" << DownloadOutcome{State::Downloading, {}};
    // Only KGet's status says finished; its words do not.
    QTest::addRow("running, whatever its text says")
        << 0 << "Finished" << DownloadOutcome{State::Downloading, {}};
    QTest::addRow("a status of a later KGet")
        << 7 << "Finished" << DownloadOutcome{State::Downloading, {}};
    // Numbers outside the known range, here -1 and above 7, count as still downloading, so an
    // unknown status neither fails nor finishes a transfer.
    QTest::addRow("negative") << -1 << "" << DownloadOutcome{State::Downloading, {}};
}

void TestKGetProtocol::outcome()
{
    QFETCH(int, status);
    QFETCH(QString, statusText);
    QFETCH(DownloadOutcome, outcome);

    const DownloadOutcome told = outcomeOfKGetStatus(status, statusText);
    // Compared as int so that a failed check prints both numbers.
    QCOMPARE(int(told.state), int(outcome.state));
    QCOMPARE(told.message, outcome.message);
}

void TestKGetProtocol::source_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("source");

    QTest::addRow("plain") << "http://example.com/files/part007.rar"
                           << "http://example.com/files/part007.rar";
    // KGet splits its source at each ";".
    QTest::addRow("; in the path") << "http://h/a;b/part007.rar"
                                   << "http://h/a%3Bb/part007.rar";
    // Only the semicolons change: "p;1.rar?x=1;y=2" gives "p%3B1.rar?x=1%3By=2", with "?" and "="
    // left to do their work.
    QTest::addRow("; in the name and the query") << "http://h/p;1.rar?x=1;y=2"
                                                 << "http://h/p%3B1.rar?x=1%3By=2";
    // newRow() takes the name literally; addRow() would read "%3B" as a printf conversion. The row
    // itself shows that an escape already present is not escaped again to "%253B".
    QTest::newRow("%3B kept") << "http://h/a%3Bb.rar"
                              << "http://h/a%3Bb.rar";
    QTest::addRow("space and Cyrillic path")
        << "http://h/мои файлы/part 7.rar"
        << "http://h/%D0%BC%D0%BE%D0%B8%20%D1%84%D0%B0%D0%B9%D0%BB%D1%8B/part%207.rar";
    // A host is turned into its ASCII "xn--" form, unlike the path above, whose UTF-8 bytes are
    // percent-encoded.
    QTest::addRow("Cyrillic host") << "http://пример.рф/a.rar"
                                   << "http://xn--e1afmkfd.xn--p1ai/a.rar";
    QTest::addRow("no scheme: no source") << "example.com/a.rar"
                                          << "";
    // The bracket of the IPv6 address is never closed, so the link does not parse and the source
    // is empty.
    QTest::addRow("invalid") << "http://[::1/a.rar"
                             << "";
}

void TestKGetProtocol::source()
{
    QFETCH(QString, link);
    QFETCH(QString, source);

    QCOMPARE(kgetSource(link), source);
}

void TestKGetProtocol::destination()
{
    QCOMPARE(kgetDestination(u"/home/u/Downloads"_qs), u"/home/u/Downloads/"_qs);
    // A folder that already ends in a slash must not get a second one.
    QCOMPARE(kgetDestination(u"/home/u/Downloads/"_qs), u"/home/u/Downloads/"_qs);
}

QTEST_GUILESS_MAIN(TestKGetProtocol)
#include "tst_kgetprotocol.moc"
