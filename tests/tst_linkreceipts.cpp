#include "LinkReceipts.h"

#include <QTest>

#include <numeric>
#include <utility>

using Reader = LinkReceipts::Reader;
using Mark = LinkReceipts::Mark;

Q_DECLARE_METATYPE(LinkReceipts::Receipt)

namespace {
// Events as the delivery of links tells them, separated by ";". A reader is one letter.
//   "batch"         a batch begins
//   "offer 3"       line 3's link is put on the clipboard ("offer 3 A W*": for A and the
//                   channel W to take)
//   "took A"        reader A took it in full (once for each read); "took A 0": took line 0's
//   "replaced A W*" it was replaced; A and the channel W read every change ("replaced"
//                   alone: nobody)
//   "closed A"      A's program closed
//   "silent A"      A stopped answering
//   "clear"         the list was cleared
LinkReceipts replay(const QString &script)
{
    LinkReceipts receipts;
    int onOffer = -1;
    for (const QString &step : script.split(u';')) {
        QStringList words = step.simplified().split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString what = words.takeFirst();
        QList<Reader> readers;
        QList<LinkReceipts::Expected> expected;
        for (const QString &word : std::as_const(words)) {
            readers.append(word.at(0).unicode());
            if (!word.at(0).isDigit())
                expected.append({word.at(0).unicode(), word.endsWith(u'*')});
        }
        if (what == u"batch")
            receipts.startBatch();
        else if (what == u"offer")
            receipts.offered(onOffer = words.at(0).toInt(), expected);
        else if (what == u"took")
            receipts.took(words.size() > 1 ? words.at(1).toInt() : onOffer, readers.at(0));
        else if (what == u"replaced")
            receipts.replaced(std::exchange(onOffer, -1), expected);
        else if (what == u"closed")
            receipts.closed(readers.at(0));
        else if (what == u"silent")
            receipts.silent(readers.at(0));
        else if (what == u"clear")
            receipts.clear();
        else
            qFatal("unknown step \"%s\"", qPrintable(step));
    }
    return receipts;
}

// A batch of lines 0..count-1, each taken by these readers once.
QString batch(int count, const QString &takers)
{
    QStringList steps{u"batch"_qs};
    for (int line = 0; line < count; ++line) {
        steps.append(u"offer %1"_qs.arg(line));
        for (const QChar reader : takers)
            steps.append(u"took %1"_qs.arg(reader));
        steps.append(u"replaced"_qs);
    }
    return steps.join(u';');
}

QString letter(Reader reader)
{
    return QString(QChar(char16_t(reader)));
}

// Each line as "mark took missed closed owing", e.g. "missed A2 -B ~C ?D": A took it in two
// reads, B missed it, C had closed, D has not taken it yet; lines separated by " | ".
QString dump(const LinkReceipts &receipts, int lineCount)
{
    QStringList lines;
    for (int line = 0; line < lineCount; ++line) {
        const Mark mark = receipts.mark(line);
        QStringList words{mark == Mark::Taken    ? u"taken"_qs
                          : mark == Mark::Missed ? u"missed"_qs
                                                 : u"none"_qs};
        const LinkReceipts::Receipt receipt = receipts.receipt(line);
        for (const LinkReceipts::Take &take : receipt.took)
            words.append(letter(take.reader) + QString::number(take.reads));
        for (const Reader reader : receipt.missed)
            words.append(u'-' + letter(reader));
        for (const Reader reader : receipt.closed)
            words.append(u'~' + letter(reader));
        for (const Reader reader : receipt.owing)
            words.append(u'?' + letter(reader));
        lines.append(words.join(u' '));
    }
    return lines.join(u" | ");
}

// A and B are programs, W the compositor's bridge to Wayland programs.
ReaderLabel labelOf(Reader reader)
{
    switch (reader) {
    case 'A':
        return {u"CopyQ"_qs};
    case 'B':
        return {u"uGet"_qs};
    case 'W':
        return {u"программы Wayland через Xwayland"_qs, true};
    case 'M':
        return {u"<b>50%2</b> & co"_qs}; // plain text with placeholders of QString::arg
    case 'R':
        return {u"לוח גזירים"_qs}; // right to left
    }
    return {letter(reader)};
}

// The texts as read: each name is isolated from the text around it.
QString withoutIsolates(QString text)
{
    return text.remove(u'\u2068').remove(u'\u2069');
}
} // namespace

class TestLinkReceipts : public QObject
{
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void description_data();
    void description();
    void summary_data();
    void summary();
    void namesAreIsolated();
};

void TestLinkReceipts::events_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected"); // lines 0 to 2

    QTest::addRow("nobody reads") << "batch; offer 0; replaced; offer 1; replaced"
                                  << "none | none | none";
    QTest::addRow("read and check: one take of two reads")
        << "batch; offer 0; took A; took A; took B; replaced A B"
        << "taken A2 B1 | none | none";
    QTest::addRow("expected reader took nothing")
        << "batch; offer 0; took A; replaced A B; offer 1; replaced A B"
        << "missed A1 -B | missed -A -B | none";
    QTest::addRow("expected once is enough to miss")
        << "batch; offer 0; replaced B; offer 0; took A; replaced A"
        << "missed A1 -B | none | none";
    QTest::addRow("offered again and taken: miss cleared, reads added")
        << "batch; offer 0; took A; replaced A B; batch; offer 0; took A; took B; replaced A B"
        << "taken A2 B1 | none | none";
    QTest::addRow("a take is kept when missed on a later offer")
        << "batch; offer 0; took B; replaced B; batch; offer 0; replaced B"
        << "taken B1 | none | none";
    QTest::addRow("reads belong to the line on offer")
        << "batch; offer 0; took A; offer 2; took B; replaced B"
        << "taken A1 | none | taken B1";
    QTest::addRow("reads before any offer ignored")
        << "took A; replaced A; batch; took A; offer 1; replaced"
        << "none | none | none";
    // A reader may finish reading a link after the next one was put on the clipboard.
    QTest::addRow("read of a replaced line, late")
        << "batch; offer 0; replaced A; offer 1; took A 0; took A; replaced A"
        << "taken A1 | taken A1 | none";
    QTest::addRow("closed: the line on offer and later lines of the batch")
        << "batch; offer 0; took B; replaced B; offer 1; closed B; replaced; offer 2; replaced"
        << "taken B1 | none ~B | none ~B";
    QTest::addRow("closed after taking the line on offer")
        << "batch; offer 0; took B; closed B; replaced; offer 1; replaced"
        << "taken B1 | none ~B | none";
    QTest::addRow("closed is forgotten by the next batch")
        << "batch; closed B; offer 0; replaced; batch; offer 1; replaced; offer 0; replaced"
        << "none ~B | none | none";
    QTest::addRow("closed reader back: it took the line")
        << "batch; offer 0; closed B; took B; replaced B; offer 1; replaced"
        << "taken B1 | none | none";
    QTest::addRow("closed beside a miss") << "batch; closed B; offer 0; took A; replaced A C"
                                          << "missed A1 -C ~B | none | none";
    // A reader that stopped answering while its program is still there misses every line it
    // does not take, and takes them when they are offered again.
    const QString fellSilent = u"batch; offer 0; took A; took B; replaced A B; offer 1; took B;"
                               "silent A; replaced A B; offer 2; took B; replaced A B"_qs;
    QTest::addRow("silent: missed, not closed")
        << fellSilent << "taken A1 B1 | missed B1 -A | missed B1 -A";
    QTest::addRow("silent, offered again")
        << fellSilent + u"; batch; offer 1; took A; replaced A B; offer 2; took A; replaced A B"_qs
        << "taken A1 B1 | taken B1 A1 | taken B1 A1";
    // A channel stands for several programs: a line it read fewer times than the one before
    // was missed by one of them, until the reads it lacks come.
    const QString channelShort =
        u"batch; offer 0; took W; took W; replaced W*; offer 1; took W; replaced W*"_qs;
    QTest::addRow("channel, first line") << "batch; offer 0; took W; replaced W*"
                                         << "taken W1 | none | none";
    QTest::addRow("channel read fewer times") << channelShort << "taken W2 | missed W1 -W | none";
    QTest::addRow("channel, the read it lacked came late")
        << channelShort + u"; offer 2; took W 1; took W; took W; replaced W*"_qs
        << "taken W2 | taken W2 | taken W2";
    QTest::addRow("channel, offered again")
        << channelShort + u"; batch; offer 1; took W; replaced W*"_qs
        << "taken W2 | taken W2 | none";
    // The link on the clipboard is owed by the readers that are to take it, until they take
    // it or it leaves the clipboard; a reader silent in the batch before still owes it then.
    QTest::addRow("on the clipboard, owed") << "batch; offer 0 A B; took B"
                                            << "none B1 ?A | none | none";
    QTest::addRow("on the clipboard, taken by all") << "batch; offer 0 A B; took B; took A"
                                                    << "taken B1 A1 | none | none";
    QTest::addRow("owed, taken after the batch") << "batch; offer 0 A B; took B; batch; took A 0"
                                                 << "taken B1 A1 | none | none";
    QTest::addRow("owed, replaced by the next press without it")
        << "batch; offer 0 A B; took B; batch; replaced B; offer 1 B"
        << "missed B1 -A | none ?B | none";
    QTest::addRow("owed by one that closed") << "batch; offer 0 A B; closed A"
                                             << "none ~A ?B | none | none";
    QTest::addRow("owed by a channel, a read short")
        << "batch; offer 0 W*; took W; took W; replaced W*; offer 1 W*; took W"
        << "taken W2 | none W1 ?W | none";
    QTest::addRow("missed, offered again: owed, not missed twice")
        << "batch; offer 0 A; replaced A; batch; offer 0 A"
        << "missed -A | none | none";
    QTest::addRow("clear") << "batch; offer 0; took A; replaced B; closed A; clear; offer 1"
                           << "none | none | none";
}

void TestLinkReceipts::events()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);

    const LinkReceipts receipts = replay(script);
    QCOMPARE(dump(receipts, 3), expected);
    QList<int> missed;
    for (int line = 0; line < 3; ++line) {
        if (receipts.mark(line) == Mark::Missed)
            missed.append(line);
    }
    QCOMPARE(receipts.missedLines(), missed);
}

void TestLinkReceipts::description_data()
{
    using Receipt = LinkReceipts::Receipt;
    QTest::addColumn<Receipt>("receipt");
    QTest::addColumn<QString>("expected");

    QTest::addRow("nobody") << Receipt{} << "Эту ссылку никто не читал";
    QTest::addRow("took, in order")
        << Receipt{{{'B', 1}, {'A', 2}}, {}, {}, {}} << "Получили: uGet, CopyQ";
    QTest::addRow("all three")
        << Receipt{{{'A', 1}}, {'B', 'C'}, {'M'}, {}}
        << "Получили: CopyQ\nПропустили: uGet, C\nЗакрылись: <b>50%2</b> & co";
    QTest::addRow("missed only") << Receipt{{}, {'B'}, {}, {}} << "Пропустили: uGet";
    QTest::addRow("not taken yet")
        << Receipt{{{'B', 1}}, {'C'}, {'M'}, {'A', 'W'}}
        << "Получили: uGet\nПропустили: C\nЕщё не получили: CopyQ, программы Wayland через "
           "Xwayland\nЗакрылись: <b>50%2</b> & co";
    QTest::addRow("closed only") << Receipt{{}, {}, {'B'}, {}} << "Закрылись: uGet";
    QTest::addRow("markup is text")
        << Receipt{{{'M', 1}}, {}, {}, {}} << "Получили: <b>50%2</b> & co";
    for (const auto &[reads, form] : {std::pair{1, "1 чтение"},
                                      {2, "2 чтения"},
                                      {5, "5 чтений"},
                                      {11, "11 чтений"},
                                      {21, "21 чтение"},
                                      {22, "22 чтения"}})
        QTest::addRow("channel, %d", reads)
            << Receipt{{{'A', 2}, {'W', reads}}, {}, {}, {}}
            << u"Получили: CopyQ, программы Wayland через Xwayland (%1)"_qs.arg(form);
}

void TestLinkReceipts::description()
{
    QFETCH(LinkReceipts::Receipt, receipt);
    QFETCH(QString, expected);

    QCOMPARE(withoutIsolates(describeReceipt(receipt, labelOf)), expected);
}

void TestLinkReceipts::summary_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("lineCount"); // the summed lines are 0..lineCount-1
    QTest::addColumn<QString>("expected");

    for (const auto &[count, head] : {std::pair{1, "1 ссылка"},
                                      {2, "2 ссылки"},
                                      {5, "5 ссылок"},
                                      {11, "11 ссылок"},
                                      {12, "12 ссылок"},
                                      {21, "21 ссылка"},
                                      {22, "22 ссылки"},
                                      {111, "111 ссылок"}})
        QTest::addRow("%d, nobody read", count)
            << batch(count, {}) << count << u"%1: их никто не прочитал"_qs.arg(head);

    QTest::addRow("every reader, more lines first, then by first take")
        << batch(3, u"BA"_qs) + u"; offer 3; took A; took A; replaced A B; offer 4; replaced B"_qs
        << 5 << "5 ссылок: CopyQ — 4, uGet — 3, пропущено 2";
    QTest::addRow("ties in order of first take")
        << batch(2, u"BA"_qs) << 2 << "2 ссылки: uGet — 2, CopyQ — 2";
    QTest::addRow("only the given lines")
        << batch(2, u"A"_qs) + u"; offer 2; took B; replaced B A"_qs << 2 << "2 ссылки: CopyQ — 2";
    QTest::addRow("channel with its reads")
        << batch(2, u"WWWA"_qs) << 2
        << "2 ссылки: программы Wayland через Xwayland — 2 (6 чтений), CopyQ — 2";
    QTest::addRow("all missed") << "batch; offer 0; replaced B" << 1 << "1 ссылка: пропущено 1";
    QTest::addRow("fell silent")
        << "batch; offer 0; took A; took B; replaced A B; offer 1; took B; silent A; replaced A B;"
           "offer 2; took B; replaced A B"
        << 3 << "3 ссылки: uGet — 3, CopyQ — 1, пропущено 2; перестали отвечать: CopyQ";
    QTest::addRow("fell silent, nobody read") << "batch; offer 0; silent A; replaced A" << 1
                                              << "1 ссылка: пропущено 1; перестали отвечать: CopyQ";
    QTest::addRow("silent in a batch before")
        << "batch; silent A; batch; offer 0; took B; replaced B" << 1 << "1 ссылка: uGet — 1";
    QTest::addRow("markup and placeholders as text")
        << batch(1, u"M"_qs) << 1 << "1 ссылка: <b>50%2</b> & co — 1";
}

void TestLinkReceipts::summary()
{
    QFETCH(QString, script);
    QFETCH(int, lineCount);
    QFETCH(QString, expected);

    QList<int> lines(lineCount);
    std::iota(lines.begin(), lines.end(), 0);
    QCOMPARE(withoutIsolates(summarizeReceipts(replay(script), lines, labelOf)), expected);
}

// A right-to-left name keeps its count, and the names after it, on their side.
void TestLinkReceipts::namesAreIsolated()
{
    const LinkReceipts::Receipt receipt{{{'R', 1}, {'W', 2}}, {'B'}, {}, {}};
    QCOMPARE(describeReceipt(receipt, labelOf),
             u"Получили: \u2068לוח גזירים\u2069, \u2068программы Wayland через Xwayland\u2069 "
             u"(2 чтения)\nПропустили: \u2068uGet\u2069"_qs);
    const LinkReceipts receipts =
        replay(batch(2, u"RA"_qs) + u"; offer 2; took R; silent R; replaced R"_qs);
    QCOMPARE(summarizeReceipts(receipts, {0, 1, 2}, labelOf),
             u"3 ссылки: \u2068לוח גזירים\u2069 — 3, \u2068CopyQ\u2069 — 2; перестали отвечать: "
             u"\u2068לוח גזירים\u2069"_qs);
}

QTEST_GUILESS_MAIN(TestLinkReceipts)
#include "tst_linkreceipts.moc"
