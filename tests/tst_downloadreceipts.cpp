/*
 * Checks how the outcomes of handed links are kept and put into words. Small text scripts are
 * replayed into a DownloadReceipts, which is then dumped line by line or given to
 * summarizeDownloads() and notSentMessage(); describeDownload() is tested on single outcomes
 * without a script. Each row replays its script into a fresh object, so rows share no state.
 * Within a script the order of steps matters, since a line has to be handed before an outcome for
 * it is kept.
 */
#include "DownloadReceipts.h"

#include <QTest>

#include <numeric>

using State = DownloadOutcome::State;

namespace {
// Read both ways: replay() finds a state by its word, dump() finds the word by its state. Each
// state therefore needs exactly one word here, as key() returns only one of several.
const QMap<QString, State> states{
    {u"sending"_qs, State::Sending},         {u"queued"_qs, State::Queued},
    {u"downloading"_qs, State::Downloading}, {u"paused"_qs, State::Paused},
    {u"downloaded"_qs, State::Downloaded},   {u"failed"_qs, State::Failed},
    {u"removed"_qs, State::Removed},         {u"notsent"_qs, State::NotSent},
    {u"handedover"_qs, State::HandedOver}};

// What the download manager tells, separated by ";":
//   "hand 3"                 line 3's link is handed to it (again)
//   "failed 3 Not found"     what it did with line 3's link, with its words if any
//   "clear"                  the list was cleared
DownloadReceipts replay(const QString &script)
{
    DownloadReceipts receipts;
    for (const QString &step : script.split(u';')) {
        // Blanks around ";" do not matter, and an empty script gives no steps at all. Runs of
        // spaces inside a message shrink to one, and a message cannot contain ";".
        QStringList words = step.simplified().split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString what = words.takeFirst();
        if (what == u"clear") {
            receipts.clear();
            continue;
        }
        const int line = words.takeFirst().toInt();
        if (what == u"hand")
            receipts.handed(line);
        else if (states.contains(what))
            receipts.record(line, {states.value(what), words.join(u' ')});
        else
            qFatal("unknown step \"%s\"", qPrintable(step));
    }
    return receipts;
}

// Each line as "state(message) flags": "failed(Not found) missed", "queued pending", "-" for
// a line never handed; lines separated by " | ".
QString dump(const DownloadReceipts &receipts, int lineCount)
{
    QStringList lines;
    for (int line = 0; line < lineCount; ++line) {
        // An empty optional means the line was never handed, which is different from a line handed
        // and still without an answer: that one shows as "sending pending".
        const std::optional<DownloadOutcome> outcome = receipts.outcomeOf(line);
        if (!outcome) {
            lines.append(u"-"_qs);
            continue;
        }
        QString text = states.key(outcome->state);
        if (!outcome->message.isEmpty())
            text += u'(' + outcome->message + u')';
        // The flags are asked of the receipts separately rather than worked out from the state, so
        // the expected texts also pin down which states count as missed or pending.
        if (receipts.isMissed(line))
            text += u" missed"_qs;
        if (receipts.isPending(line))
            text += u" pending"_qs;
        lines.append(text);
    }
    return lines.join(u" | ");
}

// Strips the Unicode marks U+2068 and U+2069, which isolate text of another direction and are
// invisible, so that the expected strings can be written plainly. The comparison therefore says
// nothing about where such marks stand.
QString withoutIsolates(QString text)
{
    return text.remove(u'\u2068').remove(u'\u2069');
}
} // namespace

class TestDownloadReceipts : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void description_data();
    void description();
    void summary_data();
    void summary();
    void notSent_data();
    void notSent();
};

void TestDownloadReceipts::outcomes_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected"); // lines 0 to 2

    QTest::addRow("never handed") << ""
                                  << "- | - | -";
    // Handing a link is enough to give its line the Sending state; no outcome has to be recorded
    // first.
    QTest::addRow("handed, no answer yet") << "hand 1"
                                           << "- | sending pending | -";
    QTest::addRow("queued, downloading, downloaded")
        << "hand 0; queued 0; downloading 0; hand 1; queued 1; downloaded 0"
        << "downloaded | queued pending | -";
    QTest::addRow("failed with the manager's words, then its message")
        << "hand 0; queued 0; failed 0; hand 1; failed 1; failed 1 Resource not found"
        << "failed missed | failed(Resource not found) missed | -";
    QTest::addRow("a later word of the same state keeps the message")
        << "hand 0; failed 0 Resource not found; failed 0"
        << "failed(Resource not found) missed | - | -";
    QTest::addRow("not sent, and why") << "hand 2; notsent 2 aria2 не запущен"
                                       << "- | - | notsent(aria2 не запущен) missed";
    QTest::addRow("removed in the manager: neither missed nor pending")
        << "hand 0; downloading 0; removed 0"
        << "removed | - | -";
    QTest::addRow("paused is pending") << "hand 0; paused 0"
                                       << "paused pending | - | -";
    // Answers may come out of turn: one asked before the download ended answers after.
    QTest::addRow("finished stays finished")
        << "hand 0; downloaded 0; downloading 0; hand 1; failed 1 x; queued 1; removed 1"
        << "downloaded | failed(x) missed | -";
    // Failed would otherwise stand against later answers, as in the row above; only the second
    // "hand" lets queued and downloaded through.
    QTest::addRow("handed again: a new outcome")
        << "hand 0; failed 0 Resource not found; hand 0; queued 0; downloaded 0"
        << "downloaded | - | -";
    QTest::addRow("not sent, handed again, sent")
        << "hand 1; notsent 1 aria2 не запущен; hand 1; queued 1"
        << "- | queued pending | -";
    // uGet answers only that it took the links: nothing more is awaited, nothing missed.
    QTest::addRow("handed over: neither missed nor pending, and stays so")
        << "hand 0; handedover 0; hand 1; notsent 1 uGet не запущен; hand 2; handedover 2; "
           "notsent 2 late"
        << "handedover | notsent(uGet не запущен) missed | handedover";
    QTest::addRow("not handed over, handed again, handed over")
        << "hand 0; notsent 0 uGet не запущен; hand 0; handedover 0"
        << "handedover | - | -";
    QTest::addRow("outcomes of lines never handed are not recorded") << "downloaded 0; failed 7 x"
                                                                     << "- | - | -";
    QTest::addRow("clear") << "hand 0; downloaded 0; clear; queued 0"
                           << "- | - | -";
}

void TestDownloadReceipts::outcomes()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);

    const DownloadReceipts receipts = replay(script);
    QCOMPARE(dump(receipts, 3), expected);
    // Collected in ascending order, so missedLines() must return the same lines in that order and
    // must agree with isMissed().
    QList<int> missed;
    for (int line = 0; line < 3; ++line) {
        if (receipts.isMissed(line))
            missed.append(line);
    }
    QCOMPARE(receipts.missedLines(), missed);
}

void TestDownloadReceipts::description_data()
{
    QTest::addColumn<DownloadOutcome>("outcome");
    QTest::addColumn<QString>("expected");

    QTest::addRow("sending") << DownloadOutcome{State::Sending, {}} << "aria2: передаётся";
    QTest::addRow("queued") << DownloadOutcome{State::Queued, {}} << "aria2: в очереди";
    QTest::addRow("downloading") << DownloadOutcome{State::Downloading, {}} << "aria2: скачивается";
    QTest::addRow("paused") << DownloadOutcome{State::Paused, {}} << "aria2: приостановлено";
    QTest::addRow("downloaded") << DownloadOutcome{State::Downloaded, {}} << "aria2: скачано";
    QTest::addRow("removed") << DownloadOutcome{State::Removed, {}} << "aria2: удалено в aria2";
    QTest::addRow("failed, no message yet")
        << DownloadOutcome{State::Failed, {}} << "aria2: ошибка";
    QTest::addRow("failed") << DownloadOutcome{State::Failed, u"Resource not found"_qs}
                            << "aria2: ошибка — Resource not found";
    QTest::addRow("not sent") << DownloadOutcome{State::NotSent, u"aria2 не ответил за 10 с"_qs}
                              << "aria2: не передано — aria2 не ответил за 10 с";
    QTest::addRow("handed over") << DownloadOutcome{State::HandedOver, {}} << "aria2: передано";
    // The message has to come through unchanged: the tags are not escaped, and its "%1" is not
    // taken for a place to fill in.
    QTest::addRow("markup and placeholders are text")
        << DownloadOutcome{State::Failed, u"<b>50%1</b>"_qs} << "aria2: ошибка — <b>50%1</b>";
}

void TestDownloadReceipts::description()
{
    QFETCH(DownloadOutcome, outcome);
    QFETCH(QString, expected);

    QCOMPARE(withoutIsolates(describeDownload(u"aria2"_qs, outcome)), expected);
}

void TestDownloadReceipts::summary_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("lineCount"); // the summed lines are 0..lineCount-1
    QTest::addColumn<QString>("expected");

    QStringList run;
    for (int line = 0; line < 40; ++line)
        run.append(line == 7 || line == 30 ? u"hand %1; failed %1 Resource not found"_qs.arg(line)
                                           : u"hand %1; downloaded %1"_qs.arg(line));
    QTest::addRow("38 downloaded, 2 failed")
        << run.join(u';') << 40 << "aria2: скачано 38, ошибок 2";
    QTest::addRow("none handed") << "hand 5; downloaded 5" << 3 << "";
    QTest::addRow("only the handed lines count") << "hand 1; queued 1" << 3 << "aria2: в очереди 1";
    QTest::addRow("every state, in order")
        << "hand 0; notsent 0 x; hand 1; failed 1; hand 2; removed 2; hand 3; paused 3;"
           "hand 4; hand 5; queued 5; hand 6; downloading 6; hand 7; downloaded 7;"
           "hand 8; handedover 8"
        << 9
        << "aria2: скачано 1, скачивается 1, в очереди 1, передаётся 1, передано 1, "
           "приостановлено 1, удалено 1, ошибок 1, не передано 1";
    QStringList handedOver;
    for (int line = 0; line < 20; ++line)
        handedOver.append(line >= 15 ? u"hand %1; notsent %1 uGet не запущен"_qs.arg(line)
                                     : u"hand %1; handedover %1"_qs.arg(line));
    QTest::addRow("uGet: handed over, and the rest not")
        << handedOver.join(u';') << 20 << "aria2: передано 15, не передано 5";
}

void TestDownloadReceipts::summary()
{
    QFETCH(QString, script);
    QFETCH(int, lineCount);
    QFETCH(QString, expected);

    QList<int> lines(lineCount);
    // Fills the list with 0, 1, 2 and so on, up to lineCount - 1.
    std::iota(lines.begin(), lines.end(), 0);
    QCOMPARE(summarizeDownloads(replay(script), lines, u"aria2"_qs), expected);
}

void TestDownloadReceipts::notSent_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    // The ending for several links. It starts with the full stop that closes the list of reasons;
    // a single link needs singular wording, so the "one" row spells out its whole text.
    const QString after =
        u".\nОни отмечены в списке; когда aria2 будет доступен, Ctrl+Shift+R передаст их снова."_qs;
    // A failed line does not count here: the manager did receive that link, so the message stays
    // empty.
    QTest::addRow("all sent") << "hand 0; queued 0; hand 1; failed 1 x"
                              << "";
    QTest::addRow("one")
        << "hand 0; queued 0; hand 1; notsent 1 aria2 не запущен"
        << u"aria2 не получил 1 ссылку: aria2 не запущен.\nОна отмечена в "
           u"списке; когда aria2 будет доступен, Ctrl+Shift+R передаст её снова."_qs;
    QStringList many;
    for (int line = 0; line < 22; ++line)
        many.append(u"hand %1; notsent %1 aria2 не ответил за 10 с"_qs.arg(line));
    // All 22 lines share one reason, so it is given once and without a count. This row and the
    // next two cover the three Russian noun forms: 22 ссылки, 21 ссылку, 11 ссылок.
    QTest::addRow("22") << many.join(u';')
                        << u"aria2 не получил 22 ссылки: aria2 не ответил за 10 с"_qs + after;
    // The noun is singular after 21, yet the ending stays plural, so the two cannot be chosen by
    // the same test.
    QTest::addRow("21") << many.mid(0, 21).join(u';')
                        << u"aria2 не получил 21 ссылку: aria2 не ответил за 10 с"_qs + after;
    QTest::addRow("11") << many.mid(0, 11).join(u';')
                        << u"aria2 не получил 11 ссылок: aria2 не ответил за 10 с"_qs + after;
    QTest::addRow("reasons in the order met")
        << "hand 0; notsent 0 это не ссылка; hand 1; notsent 1 aria2 не запущен;"
           "hand 2; notsent 2 aria2 не запущен"
        << u"aria2 не получил 3 ссылки: 1 — это не ссылка; 2 — aria2 не запущен"_qs + after;
    QTest::addRow("sent on a later try") << "hand 0; notsent 0 aria2 не запущен; hand 0; queued 0"
                                         << "";
}

void TestDownloadReceipts::notSent()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);

    // Enough lines for the longest script. In the shorter rows the remaining lines were never
    // handed and must add nothing to the count.
    QList<int> lines(22);
    std::iota(lines.begin(), lines.end(), 0);
    QCOMPARE(notSentMessage(replay(script), lines, u"aria2"_qs), expected);
}

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(TestDownloadReceipts)
#include "tst_downloadreceipts.moc"
