#include "ClipboardReaders.h"

#include <QTest>

using Time = ClipboardReaders::Time;

namespace {
// Request sequences as a clipboard owner saw them from real readers on X11 (times in ms),
// written one step a line or separated by ";":
//   "fresh"                 the program has just started (otherwise its first press of
//                           Copy was long ago)
//   "0 batch"               a press of Copy begins a batch
//   "0 claim"               a link is put on the clipboard
//   "25 renewed"            ... and claimed again
//   "3 A formats"           reader A asks for the formats (TARGETS)
//   "4 A time"              ... for the claim's time stamp
//   "4 A other FORMAT"      ... for the text in a format that is not offered
//   "7 A text UTF8_STRING"  ... for the text in a format
//   "9 A gone"              A's last process ended
//   "0 M reads for itself"  M reads each change once for itself (mutter)
//   "9 released"            another program took the clipboard
//   "9 A took link"         program A took the clipboard, offering the current link (or
//                           "before": the link before it, "other": another text, "unknown")
//   "9 A takes"             ... took it, what it offers not known yet...
//   "12 offers link"        ... and now known
//   "9 end"                 the batch ended
ClipboardReaders replay(QString script)
{
    static QStringList formats;
    ClipboardReaders readers;
    bool inBatch = false;
    if (!script.startsWith(u"fresh;"_qs)) {
        readers.startBatch();
        readers.claimed(Time(-60000));
    }
    script.remove(u"fresh;"_qs);
    for (const QString &step : script.split(u';')) {
        const QStringList words = step.simplified().split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const Time at(words.at(0).toInt());
        const QString &what = words.value(2, words.at(1));
        const ClipboardReaders::Reader reader = words.at(1).at(0).unicode();
        if (what == u"batch") {
            readers.startBatch();
            inBatch = true;
        } else if (what == u"end") {
            inBatch = false;
        } else if (what == u"took" || what == u"takes" || words.at(1) == u"offers") {
            const bool offersLater = words.at(1) == u"offers";
            if (!offersLater)
                readers.takenOver(reader, at);
            using Offer = ClipboardReaders::Offer;
            const QString offer = words.value(offersLater ? 2 : 3);
            if (!offer.isEmpty())
                readers.offered(offer == u"link"     ? Offer::Link
                                : offer == u"before" ? Offer::EarlierLink
                                : offer == u"other"  ? Offer::Other
                                                     : Offer::Unknown,
                                inBatch, at);
        } else if (what == u"claim") {
            readers.claimed(at);
        } else if (what == u"renewed") {
            readers.renewed(at);
        } else if (what == u"released") {
            readers.released();
        } else if (what == u"gone") {
            readers.gone(reader);
        } else if (what == u"reads") {
            readers.readsForItself(reader);
        } else if (what == u"formats") {
            readers.requested(reader, ClipboardReaders::Request::Formats, 1000, at);
        } else if (what == u"time") {
            readers.requested(reader, ClipboardReaders::Request::Other, 1001, at);
        } else if (what == u"text" || what == u"other") {
            if (!formats.contains(words.at(3)))
                formats.append(words.at(3));
            readers.requested(reader,
                              what == u"text" ? ClipboardReaders::Request::Text
                                              : ClipboardReaders::Request::Other,
                              ClipboardReaders::Format(formats.indexOf(words.at(3))), at);
        } else {
            qFatal("unknown step \"%s\"", qPrintable(step));
        }
    }
    return readers;
}

// "released", "until 1100 for A", "until 100 probing", "until 1100 for X, renew at 125".
QString describe(const std::optional<ClipboardReaders::Hold> &hold)
{
    if (!hold)
        return u"released"_qs;
    if (hold->reclaim)
        return u"claim again at %1"_qs.arg(hold->renewAt->count());
    QStringList names;
    for (const ClipboardReaders::Reader reader : hold->readers)
        names.append(QChar(char16_t(reader)));
    QString text = u"until %1 "_qs.arg(hold->until.count()) +
                   (names.isEmpty() ? u"probing"_qs : u"for "_qs + names.join(u','));
    if (hold->renewAt)
        text += u", renew at %1"_qs.arg(hold->renewAt->count());
    return text;
}

// "unknown", "gone", "formats only", "reads 2", "reads 1, polls every 504 ms".
QString describe(const std::optional<ClipboardReaders::Profile> &profile)
{
    if (!profile)
        return u"gone"_qs;
    if (!profile->reads)
        return u"unknown"_qs;
    QString text = *profile->reads == 0 ? u"formats only"_qs : u"reads %1"_qs.arg(*profile->reads);
    if (profile->period)
        text += u", polls every %1 ms"_qs.arg(profile->period->count());
    if (profile->comesBack)
        text += u", comes back"_qs;
    if (profile->keeps)
        text += u", keeps"_qs;
    return text;
}

// CopyQ, from the change to the check of its text.
const QString copyqLook = u"%1 A formats; %2 A time; %3 A text UTF8_STRING;"
                          "%4 A text text/plain; %5 A time; %6 A text UTF8_STRING;"_qs;
QString copyq(int claim)
{
    return copyqLook.arg(claim + 3)
        .arg(claim + 4)
        .arg(claim + 7)
        .arg(claim + 8)
        .arg(claim + 16)
        .arg(claim + 27);
}
// CopyQ, once two links have shown that it reads and checks.
const QString copyqKnown =
    u"0 batch; 0 claim;"_qs + copyq(0) + u"50 claim;"_qs + copyq(50) + u"100 claim;"_qs;

// parcellite looks every 504 ms: the formats, then the text.
QString parcellite(int from, int to)
{
    QString steps;
    for (int at = from; at < to; at += 504)
        steps += u"%1 P formats; %2 P text UTF8_STRING;"_qs.arg(at).arg(at + 2);
    return steps;
}
// parcellite, seen between two presses: one manual link, then three seconds.
const QString parcelliteKnown =
    u"0 batch; 0 claim;"_qs + parcellite(160, 3000) + u"3000 batch; 3000 claim;"_qs;

// uGet reads the text alone, every 2 s.
const QString ugetKnown = u"0 batch; 0 claim; 1216 U text text/plain;"
                          "3216 U text text/plain; 5000 batch; 5000 claim;"_qs;

// A Wayland compositor's bridge asks for the formats of every change, and reads the text
// only for a Wayland program that reads it (wl-paste --watch: once).
const QString bridgeKnown =
    u"0 batch; 0 claim; 1 S formats; 100 claim; 101 S formats; 200 claim; 201 S formats;"_qs;
const QString wlPasteKnown =
    u"0 batch; 0 claim; 1 S formats; 6 S text UTF8_STRING; 100 claim; 101 S formats; 106 S text UTF8_STRING; 200 claim;"_qs;

// mutter reads the text of each change for itself once it has the formats, and its bridge
// reads it again for each Wayland program that reads the change.
QString mutter(int claim, int readersBehind = 0)
{
    QString steps = u"%1 M formats; %2 M text T;"_qs.arg(claim + 2).arg(claim + 9);
    for (int reader = 1; reader <= readersBehind; ++reader)
        steps += u"%1 M text T;"_qs.arg(claim + 9 + 6 * reader);
    return steps;
}
QString mutterKnown(int readersBehind)
{
    return u"0 M reads for itself; 0 batch; 0 claim;"_qs + mutter(0, readersBehind) +
           u"100 claim;"_qs + mutter(100, readersBehind) + u"200 claim;"_qs;
}

// Three wl-paste --watch behind a compositor: each change is read once for each, in one
// format, with nothing else asked between; through XWayland the bridge asks for the formats
// first.
QString threeWatchers(int claim, const QString &opening = QString())
{
    return (opening.isEmpty() ? QString() : opening.arg(claim + 1)) +
           u"%1 S text T; %2 S text T; %3 S text T;"_qs.arg(claim + 3).arg(claim + 9).arg(claim +
                                                                                          25);
}
const QString threeWatchersKnown = u"0 batch; 0 claim;"_qs + threeWatchers(0) + u"100 claim;"_qs +
                                   threeWatchers(100) + u"200 claim;"_qs;

// clipman: it reads each change, and a while after its read puts the same text on the
// clipboard itself (here through the compositor, which reads for it).
QString clipman(int claim)
{
    return u"%1 K text T; %2 K took link;"_qs.arg(claim + 5).arg(claim + 80);
}
const QString clipmanKnown =
    u"0 batch; 0 claim;"_qs + clipman(0) + u"100 claim;"_qs + clipman(100) + u"200 claim;"_qs;

// A history that asks for the text first and for the formats after it, all within 6 ms: in
// a format it is refused (text/plain;charset=utf-8), in one it gets, then the formats.
QString textFirst(int claim)
{
    return u"%1 H other text/plain(utf-8); %2 H text UTF8_STRING; %3 H formats;"_qs.arg(claim + 2)
        .arg(claim + 4)
        .arg(claim + 6);
}
const QString textFirstKnown =
    u"0 batch; 0 claim;"_qs + textFirst(0) + u"200 claim;"_qs + textFirst(200) + u"400 claim;"_qs;

// A reader that starts a process for every change: a watcher ends at the change, xsel reads
// the text from a new client and ends too, and only then does the watcher start again.
QString perChange(int claim)
{
    return u"%1 X text UTF8_STRING; %2 X gone;"_qs.arg(claim + 8).arg(claim + 10);
}
const QString perChangeKnown =
    u"0 batch; 0 claim;"_qs + perChange(0) + u"200 claim;"_qs + perChange(200) + u"400 claim;"_qs;
} // namespace

class TestClipboardReaders : public QObject
{
    Q_OBJECT

private slots:
    void hold_data();
    void hold();
    void learns_data();
    void learns();
    void expectsReaders_data();
    void expectsReaders();
    void readersOfEachChange_data();
    void readersOfEachChange();
    void absence_data();
    void absence();
};

void TestClipboardReaders::hold_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("now");
    QTest::addColumn<QString>("expected");

    // Nobody reads: a batch's first claim looks for a reader, the others do not wait.
    QTest::addRow("probe") << "0 batch; 0 claim" << 50 << "until 100 probing";
    QTest::addRow("probe over") << "0 batch; 0 claim" << 100 << "released";
    QTest::addRow("no reader, next claim") << "0 batch; 0 claim; 100 claim" << 100 << "released";
    QTest::addRow("no reader, next batch probes")
        << "0 batch; 0 claim; 500 batch; 500 claim" << 550 << "until 600 probing";
    QTest::addRow("no reader, not a batch") << "0 claim" << 0 << "released";

    // CopyQ: the formats, its time stamp, the text (in two formats), the text again.
    QTest::addRow("CopyQ new, read") << "0 batch; 0 claim; 3 A formats; 4 A time;"
                                        "7 A text UTF8_STRING; 8 A text text/plain"
                                     << 10 << "until 158 for A";
    QTest::addRow("CopyQ new, checked") << u"0 batch; 0 claim;"_qs + copyq(0) << 27 << "released";
    // CopyQ may skip the check of the first change it sees: one look is not enough to learn
    // that it checks, and taking it for a reader that does not would lose every link.
    const QString copyqNoFirstCheck = u"0 batch; 0 claim; 3 A formats; 4 A time;"
                                      "7 A text UTF8_STRING; 200 claim;"_qs;
    QTest::addRow("CopyQ skipped a check, next link")
        << copyqNoFirstCheck + u"203 A formats; 207 A text UTF8_STRING"_qs << 207
        << "until 357 for A";
    QTest::addRow("CopyQ known, waits") << copyqKnown << 100 << "until 1100 for A";
    QTest::addRow("CopyQ known, read once")
        << copyqKnown + u"103 A formats; 107 A text UTF8_STRING;"_qs << 107 << "until 1107 for A";
    QTest::addRow("CopyQ known, starved mid-look")
        << copyqKnown + u"103 A formats; 950 A text UTF8_STRING;"_qs << 1100 << "until 1950 for A";
    QTest::addRow("CopyQ known, starved too long")
        << copyqKnown + u"103 A formats; 1900 A text UTF8_STRING;"_qs << 2050 << "until 2100 for A";
    QTest::addRow("CopyQ known, checked") << copyqKnown + copyq(100) << 127 << "released";
    QTest::addRow("CopyQ late check of the link before")
        << copyqKnown + u"130 A time; 131 A text UTF8_STRING"_qs << 131 << "until 1100 for A";

    // A Wayland compositor's bridge: nothing to wait for once it is known to read nothing.
    QTest::addRow("bridge new") << "0 batch; 0 claim; 1 S formats" << 50 << "until 101 for S";
    QTest::addRow("bridge new, no text") << "0 batch; 0 claim; 1 S formats" << 101 << "released";
    QTest::addRow("bridge known") << bridgeKnown << 200 << "released";
    QTest::addRow("bridge known, next batch")
        << bridgeKnown + u"400 batch; 400 claim"_qs << 400 << "until 500 probing";
    QTest::addRow("bridge for wl-paste") << wlPasteKnown << 200 << "until 1200 for S";
    QTest::addRow("bridge for wl-paste, read")
        << wlPasteKnown + u"201 S formats; 205 S text UTF8_STRING"_qs << 205 << "released";
    QTest::addRow("wl-paste starts")
        << bridgeKnown + u"205 S text UTF8_STRING"_qs << 205 << "until 355 for S";

    // mutter's copy for itself is waited for by nobody; the reads beyond it are a reader's.
    QTest::addRow("mutter alone") << mutterKnown(0) << 200 << "released";
    QTest::addRow("mutter alone, next batch")
        << mutterKnown(0) + u"400 batch; 400 claim; 402 M formats; 409 M text T"_qs << 409
        << "until 500 probing";
    QTest::addRow("mutter alone, its copy of a first link")
        << u"0 M reads for itself; 0 batch; 0 claim;"_qs + mutter(0) << 50 << "until 102 for M";
    QTest::addRow("mutter for wl-paste, its own copy")
        << mutterKnown(1) + u"202 M formats; 209 M text T"_qs << 209 << "until 1209 for M";
    QTest::addRow("mutter for wl-paste, read")
        << mutterKnown(1) + mutter(200, 1) << 215 << "released";
    QTest::addRow("wl-paste starts behind mutter")
        << mutterKnown(0) + mutter(200, 1) << 215 << "until 365 for M";
    QTest::addRow("mutter for wl-paste, claimed again")
        << mutterKnown(1) + u"202 M formats; 209 M text T; 225 renewed; 227 M formats;"
                            "234 M text T"_qs
        << 234 << "until 1234 for M";

    // Several readers behind one channel: the link waits for as many reads as it had for
    // the changes before.
    QTest::addRow("three watchers, two read")
        << threeWatchersKnown + u"203 S text T; 209 S text T"_qs << 209 << "until 1209 for S";
    QTest::addRow("three watchers, all read")
        << threeWatchersKnown + threeWatchers(200) << 225 << "released";
    QTest::addRow("three watchers through a bridge, two read")
        << u"0 batch; 0 claim;"_qs + threeWatchers(0, u"%1 S formats;"_qs) + u"100 claim;"_qs +
               threeWatchers(100, u"%1 S formats;"_qs) +
               u"200 claim; 201 S formats; 203 S text T; 209 S text T"_qs
        << 209 << "until 1209 for S";
    // While a channel is still learned, a link waits for as many reads as the one before had.
    QTest::addRow("three watchers, second link")
        << u"0 batch; 0 claim;"_qs + threeWatchers(0) + u"100 claim; 103 S text T; 109 S text T"_qs
        << 109 << "until 259 for S";

    // A keeper: the link waits for its take-over, not just for its read.
    QTest::addRow("keeper, read") << clipmanKnown + u"205 K text T"_qs << 205
                                  << "until 10200 for K";
    QTest::addRow("keeper, took it over") << clipmanKnown + clipman(200) << 280 << "released";
    // ... for as long as it takes, within the longest hold, while it kept every link: the
    // next link claimed before its copy of this one would come between its read and its
    // copy. One that let a link go by without its copy gets what its delay tells.
    QTest::addRow("keeper, one copy missed")
        << clipmanKnown + u"205 K text T; 10200 claim; 10205 K text T"_qs << 10205
        << "until 12205 for K";
    QTest::addRow("keeper learned, second link")
        << u"0 batch; 0 claim;"_qs + clipman(0) + u"100 claim; 105 K text T"_qs << 105
        << "until 10100 for K";
    // A reader that had not read the link yet reads the keeper's copy of it.
    QTest::addRow("keeper before CopyQ")
        << copyqKnown + u"103 A formats; 104 K text T; 106 K took link"_qs << 106
        << "until 356 for A";
    QTest::addRow("keeper before CopyQ, a while later")
        << copyqKnown + u"103 A formats; 104 K text T; 106 K took link"_qs << 356 << "released";
    // One that read the link before the keeper cut its look short reads at least that often.
    QTest::addRow("keeper cut the looks short, next link")
        << "0 batch; 0 claim; 3 R text T; 4 K text T; 6 K took link; 100 claim; 103 R text T;"
           "104 K text T; 106 K took link; 200 claim"
        << 200 << "until 1200 for K,R";
    // A channel that reads each change twice (clipman and a watcher behind a compositor):
    // after clipman's take-over the watcher reads its copy through the channel too, or
    // finishes its read of ours, before the next link.
    const QString clipmanAndWatcher = u"0 batch; 0 claim; 5 K text T; 7 K text T; 80 K took link;"
                                      "100 claim; 105 K text T; 107 K text T; 180 K took link;"
                                      "200 claim; 205 K text T; 207 K text T; 260 K took link"_qs;
    QTest::addRow("clipman and a watcher, taken over")
        << clipmanAndWatcher << 260 << "until 323 for K";
    QTest::addRow("clipman and a watcher, a while later") << clipmanAndWatcher << 330 << "released";
    // ... also at the first link, before the channel is learned.
    QTest::addRow("clipman and a watcher, the first link taken over")
        << u"0 batch; 0 claim; 5 K text T; 7 K text T; 80 K took link"_qs << 80
        << "until 148 for K";
    // A keeper starved for longer than its read's own hold; once the others behind its channel
    // read its copy rather than ours, the read of ours it makes is all it makes.
    QTest::addRow("slow keeper behind a channel, the others on its copy")
        << u"0 batch; 0 claim; 5 K text T; 7 K text T; 400 K took link; 500 claim; 505 K text T;"
           "507 K text T; 900 K took link; 1000 claim; 1005 K text T"_qs
        << 1005 << "until 11000 for K";
    QTest::addRow("slow keeper still being learned")
        << u"0 batch; 0 claim; 3 K formats; 5 K text T; 7 K text T; 600 K took link; 700 claim;"
           "703 K formats; 705 K text T"_qs
        << 705 << "until 10700 for K";
    // A keeper starved for longer than it was waited for: its late copy tells its pace.
    QTest::addRow("slow keeper, its pace learned")
        << clipmanKnown +
               u"205 K text T; 1205 claim; 1900 K took before; 1901 renewed; 1905 K text T"_qs
        << 1905 << "until 11205 for K";
    // ... and as long between its look at a link and its read of it.
    QTest::addRow("slow keeper, stalled before its read")
        << u"0 batch; 0 claim; 3 K formats; 5 K text T; 600 K took link; 700 claim; 703 K formats;"
           "705 K text T; 1300 K took link; 1400 claim; 1403 K formats"_qs
        << 1403 << "until 11400 for K";
    // Its copy of the link before replaced the current link before it was read: the link is
    // claimed again, a few times at most, and only while the batch goes on.
    const QString staleCopy = u"0 batch; 0 claim; 3 A formats; 7 A text T; 50 claim;"
                              "53 A formats; 57 A text T; 100 claim; 130 K took before"_qs;
    QTest::addRow("late copy of the link before") << staleCopy << 130 << "claim again at 130";
    QTest::addRow("late copy, claimed again")
        << staleCopy + u"; 131 renewed"_qs << 131 << "until 1100 for A";
    QTest::addRow("late copies, at most three")
        << staleCopy + u"; 131 renewed; 140 K took before; 141 renewed; 150 K took before;"
                       "151 renewed; 160 K took before"_qs
        << 160 << "released";
    QTest::addRow("late copy after the batch")
        << staleCopy.chopped(17) + u"100 end; 130 K took before"_qs << 130 << "released";
    QTest::addRow("late copy, nobody waits")
        << bridgeKnown + u"230 S took before"_qs << 230 << "released";
    // On X11 what a program offers is not known, but whether it read our links is.
    QTest::addRow("X11 keeper, took it over after its read")
        << copyqKnown + u"103 A formats; 107 A text T; 180 A took unknown"_qs << 180 << "released";
    QTest::addRow("X11 program that read the link before")
        << copyqKnown + u"103 A formats; 150 A took unknown"_qs << 150 << "claim again at 150";
    // What it offers comes a little after its take-over (X11 asks for it): the readers the
    // link waited for wait for that, and it tells a late copy through a compositor's bridge
    // (clipman beside a watcher on XWayland) from the bridge keeping the link.
    const QString bridgeTakes = clipmanAndWatcher + u"; 300 claim; 305 K text T; 330 K takes"_qs;
    QTest::addRow("taken over, its offer not known yet")
        << bridgeTakes << 330 << "until 1330 for K";
    QTest::addRow("taken over, offering the link before")
        << bridgeTakes + u"; 334 offers before"_qs << 334 << "claim again at 334";
    // What X11 tells of the new owner's offer may come a hundred milliseconds after the
    // take-over on a busy machine.
    QTest::addRow("taken over, offering the link before, told late")
        << bridgeTakes + u"; 440 offers before"_qs << 440 << "claim again at 440";
    QTest::addRow("taken over, offering the link")
        << bridgeTakes + u"; 334 offers link"_qs << 334 << "until 390 for K";
    QTest::addRow("taken over, its offer never told") << bridgeTakes << 1330 << "released";
    QTest::addRow("taken over, its offer told after the next claim")
        << bridgeTakes + u"; 1330 claim; 1333 offers before"_qs << 1333 << "until 3330 for K";
    // A program that took the clipboard for reasons of its own is let be.
    QTest::addRow("another program's text")
        << copyqKnown + u"103 A formats; 130 K took other"_qs << 130 << "released";
    QTest::addRow("a program that read nothing")
        << copyqKnown + u"103 A formats; 130 Z took unknown"_qs << 130 << "released";

    // Pollers, seen between presses: each link waits for the next look, at most a period
    // and a margin after the last one.
    QTest::addRow("parcellite") << parcelliteKnown << 3000 << "until 3562 for P";
    QTest::addRow("parcellite, looked")
        << parcelliteKnown + parcellite(3184, 3185) << 3186 << "released";
    QTest::addRow("parcellite, next link")
        << parcelliteKnown + parcellite(3184, 3185) + u"3186 claim"_qs << 3186
        << "until 4066 for P";
    QTest::addRow("uGet") << ugetKnown << 5000 << "until 6716 for U";
    QTest::addRow("uGet, refused a format")
        << ugetKnown + u"5216 U time"_qs << 5216 << "until 6716 for U";
    QTest::addRow("uGet, looked") << ugetKnown + u"5216 U text text/plain"_qs << 5216 << "released";
    QTest::addRow("poller after another owner")
        << u"0 batch; 0 claim;"_qs + parcellite(160, 1500) + u"1500 released; 9000 claim"_qs << 9000
        << "until 9610 for P";

    // After a pause a program may be slower than it was while idle (a garbage-collected
    // runtime): a poller's next look is awaited for the longest of its recent gaps and three
    // quarters of it again, and a reader that asked for the formats is waited for its text twice as
    // long as it took lately; never longer than the longest hold.
    const QString everySecond = u"0 batch; 0 claim; 160 Q text T; 1160 Q text T; 2160 Q text T;"
                                "3000 batch; 3000 claim"_qs;
    QTest::addRow("poller, its look after a pause") << everySecond << 3000 << "until 3910 for Q";
    QTest::addRow("poller, a long gap lately")
        << "0 batch; 0 claim; 160 Q text T; 1560 Q text T; 2560 Q text T; 3000 batch; 3000 claim"
        << 3000 << "until 5010 for Q";
    const QString slowText = u"0 batch; 0 claim; 3 G formats; 247 G text T; 330 G took link;"
                             "400 claim; 885 G formats"_qs;
    QTest::addRow("slow text, learned") << slowText << 885 << "until 1373 for G";
    QTest::addRow("slow text, read, awaiting its take-over")
        << slowText + u"; 1129 G text T"_qs << 1129 << "until 10400 for G";
    QTest::addRow("stopped between the formats and the text")
        << "0 batch; 0 claim; 3 G formats; 4003 G text T; 4100 claim; 4103 G formats" << 4103
        << "until 12103 for G";

    // A press never pulls the clipboard from under a reader between its formats and its text:
    // a poller that read the link and looks again, or a watcher, reading every change.
    const QString pollerLooks = u"0 batch; 0 claim; 160 Q formats; 240 Q text T; 1160 Q formats;"
                                "1240 Q text T; 2160 Q formats; 2270 batch"_qs;
    QTest::addRow("press during a poller's look") << pollerLooks << 2270 << "until 3160 for Q";
    QTest::addRow("press during a poller's look, its text read")
        << pollerLooks + u"; 2311 Q text T"_qs << 2311 << "released";
    QTest::addRow("press after a poller's look")
        << pollerLooks.chopped(9) + u"2240 Q text T; 2270 batch"_qs << 2270 << "released";
    QTest::addRow("press during a look, the claim made")
        << pollerLooks + u"; 2300 claim"_qs << 2300 << "until 3910 for Q";
    QTest::addRow("press during a bridge's look")
        << bridgeKnown + u"; 250 batch"_qs << 250 << "released";

    // Two readers at once: the claim waits for the slower.
    const QString both =
        u"0 batch; 0 claim;"_qs + copyq(0) + parcellite(160, 3000) + u"3000 batch; 3000 claim;"_qs;
    QTest::addRow("neither yet") << both << 3000 << "until 4000 for A,P";
    QTest::addRow("CopyQ done, parcellite not") << both + copyq(3000) << 3027 << "until 3562 for P";
    QTest::addRow("both done") << both + copyq(3000) + parcellite(3184, 3185) << 3186 << "released";

    // A reader vanishes mid-batch: its process ends, or it stays silent. A process may end
    // for good or start anew, so the link is claimed again while it may come back.
    QTest::addRow("gone") << copyqKnown + u"105 A gone"_qs << 105
                          << "until 3100 for A, renew at 125";
    QTest::addRow("gone, did not come back")
        << copyqKnown + u"105 A gone; 1100 claim"_qs << 1100 << "released";
    QTest::addRow("another owner") << copyqKnown + u"105 released"_qs << 105 << "released";
    // Each link in a row it let go by doubles the wait for the next, up to four times: a
    // starved reader stalls for seconds.
    QTest::addRow("silent once") << copyqKnown + u"1100 claim"_qs << 1100 << "until 3100 for A";
    QTest::addRow("silent twice") << copyqKnown + u"1100 claim; 3100 claim"_qs << 3100
                                  << "until 7100 for A";
    QTest::addRow("silent three times")
        << copyqKnown + u"1100 claim; 2100 claim; 3100 claim"_qs << 3100 << "released";
    // A bridge starved for seconds under load is taken to have left; once it asks again, it
    // is known at once, and the link waits for its read as before.
    QTest::addRow("back after it left")
        << wlPasteKnown + u"1200 claim; 2200 claim; 3200 claim; 3201 S formats"_qs << 3201
        << "until 4201 for S";
    QTest::addRow("poller silent")
        << parcelliteKnown + u"3384 claim; 4088 claim; 4792 claim"_qs << 4792 << "released";

    // A reader appears mid-batch: from its first look on, the claims wait for it.
    QTest::addRow("appears") << "0 batch; 0 claim; 100 claim; 200 claim; 203 A formats;"
                                "205 A time; 207 A text UTF8_STRING"
                             << 207 << "until 357 for A";
    // Readers ask in any order: what comes after the text still belongs to the same look.
    QTest::addRow("text first, new")
        << u"0 batch; 0 claim;"_qs + textFirst(0) << 6 << "until 154 for H";
    QTest::addRow("text first, known") << textFirstKnown << 400 << "until 1400 for H";
    // Diodon takes the text only once it has the formats too: a link replaced before then
    // reaches it out of order.
    QTest::addRow("text first, read")
        << textFirstKnown + u"402 H other text/plain(utf-8); 404 H text UTF8_STRING"_qs << 404
        << "until 1404 for H";
    QTest::addRow("text first, done") << textFirstKnown + textFirst(400) << 406 << "released";
    // CopyQ may read the text of the first change it sees before it asks for the formats:
    // its next look shows how it begins, and that it needs no wait for formats after the text.
    const QString copyqTextFirstOnce =
        u"0 batch; 0 claim; 11 A text UTF8_STRING; 21 A formats; 31 A time; 42 A text UTF8_STRING;"
        "100 claim; 102 A formats; 104 A time; 106 A text UTF8_STRING; 112 A time;"
        "119 A text UTF8_STRING; 200 claim; 201 A formats; 203 A time; 205 A text UTF8_STRING;"_qs;
    QTest::addRow("CopyQ read first once, read") << copyqTextFirstOnce << 205 << "until 1205 for A";
    QTest::addRow("CopyQ read first once, checked")
        << copyqTextFirstOnce + u"220 A time; 222 A text UTF8_STRING"_qs << 222 << "released";
    // One that had the formats first and asks for them again after the text needs no wait
    // for that (CopyQ does so now and then).
    QTest::addRow("formats again after the text")
        << "0 batch; 0 claim; 1 F formats; 3 F text UTF8_STRING; 5 F formats; 200 claim;"
           "201 F formats; 203 F text UTF8_STRING; 205 F formats; 400 claim; 401 F formats;"
           "403 F text UTF8_STRING"
        << 403 << "released";

    // A process per change: the next process notices only changes made once it runs, so a
    // link claimed before then is claimed again until it is read.
    QTest::addRow("per change, first process ends")
        << u"0 batch; 0 claim;"_qs + perChange(0) << 10 << "released";
    QTest::addRow("per change, next link")
        << u"0 batch; 0 claim;"_qs + perChange(0) + u"11 claim"_qs << 11
        << "until 3011 for X, renew at 36";
    // It came back once: its next process may be slow to start on a busy machine.
    QTest::addRow("per change, known") << perChangeKnown << 400 << "until 3400 for X, renew at 425";
    QTest::addRow("per change, renewed") << perChangeKnown + u"425 renewed; 450 renewed"_qs << 450
                                         << "until 3400 for X, renew at 475";
    QString renewedForASecond = perChangeKnown;
    for (int at = 425; at <= 1400; at += 25)
        renewedForASecond += u"%1 renewed;"_qs.arg(at);
    QTest::addRow("per change, renewed for a second")
        << renewedForASecond << 1400 << "until 3400 for X, renew at 1500";
    QTest::addRow("per change, read after a renewal")
        << perChangeKnown + u"425 renewed; 433 X text UTF8_STRING"_qs << 433 << "released";
    QTest::addRow("per change, ended")
        << perChangeKnown + u"1400 claim; 2400 claim; 3400 claim"_qs << 3400 << "released";

    // The first press of the program's life waits for pollers to show themselves, and for
    // each that did to look again.
    QTest::addRow("first press, nobody") << "fresh; 0 batch; 0 claim" << 50 << "until 2500 probing";
    QTest::addRow("first press, nobody, over") << "fresh; 0 batch; 0 claim" << 2500 << "released";
    QTest::addRow("first press, uGet looked once")
        << "fresh; 0 batch; 0 claim; 1216 U text text/plain" << 2600 << "until 3716 for U";
    QTest::addRow("first press, uGet looked twice")
        << "fresh; 0 batch; 0 claim; 1216 U text text/plain; 3216 U text text/plain" << 3216
        << "released";
    QTest::addRow("first press, CopyQ")
        << u"fresh; 0 batch; 0 claim;"_qs + copyq(0) << 27 << "until 2503 for A";
    QTest::addRow("second press") << "fresh; 0 batch; 0 claim; 3000 batch; 3000 claim" << 3050
                                  << "until 3100 probing";

    QTest::addRow("appears, learned")
        << u"0 batch; 0 claim; 100 claim; 200 claim;"_qs + copyq(200) + u"300 claim"_qs << 300
        << "until 1300 for A";
}

void TestClipboardReaders::hold()
{
    QFETCH(QString, script);
    QFETCH(int, now);
    QFETCH(QString, expected);
    QCOMPARE(describe(replay(script).hold(Time(now))), expected);
}

void TestClipboardReaders::learns_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QChar>("reader");
    QTest::addColumn<QString>("expected");

    QTest::addRow("CopyQ, first look")
        << u"0 batch; 0 claim;"_qs + copyq(0) << QChar(u'A') << "unknown";
    QTest::addRow("CopyQ") << copyqKnown << QChar(u'A') << "reads 2";
    // Two links read without a check so far; the second one's check may come in time or late.
    const QString readTwice = u"0 batch; 0 claim; 3 A formats; 7 A text UTF8_STRING; 200 claim;"
                              "203 A formats; 207 A text UTF8_STRING;"_qs;
    QTest::addRow("CopyQ, no check of its first change")
        << readTwice + u"220 A time; 227 A text UTF8_STRING; 400 claim"_qs << QChar(u'A')
        << "reads 2";
    QTest::addRow("CopyQ, check after we went on")
        << readTwice + u"400 claim; 410 A time; 411 A text UTF8_STRING"_qs << QChar(u'A')
        << "reads 2";
    QTest::addRow("CopyQ's late checks are no polls")
        << u"0 claim;"_qs + copyq(0) +
               u"86 A time; 88 A text UTF8_STRING; 249 A time;"
               "251 A text UTF8_STRING; 1000 claim;"_qs +
               copyq(1000) + u"2000 claim"_qs
        << QChar(u'A') << "reads 2";
    QTest::addRow("bridge") << bridgeKnown << QChar(u'S') << "formats only";
    QTest::addRow("bridge, behind a fast batch")
        << "0 batch; 0 claim; 1 S formats; 101 claim; 102 claim; 103 claim; 118 S formats;"
           "118 S formats; 119 S formats; 120 claim"
        << QChar(u'S') << "formats only";
    QTest::addRow("bridge for wl-paste") << wlPasteKnown << QChar(u'S') << "reads 1";
    QTest::addRow("mutter alone") << mutterKnown(0) << QChar(u'M') << "formats only";
    QTest::addRow("mutter for wl-paste") << mutterKnown(1) << QChar(u'M') << "reads 1";
    QTest::addRow("mutter for two") << mutterKnown(2) << QChar(u'M') << "reads 2";
    // Behind a batch nobody waits for, its copy may come after the next claims.
    QTest::addRow("mutter alone, behind a fast batch")
        << mutterKnown(0) + u"201 claim; 202 claim; 203 M formats; 204 claim; 212 M text T;"
                            "213 claim"_qs
        << QChar(u'M') << "formats only";
    QTest::addRow("parcellite") << parcelliteKnown << QChar(u'P') << "reads 1, polls every 504 ms";
    QTest::addRow("uGet") << ugetKnown << QChar(u'U') << "reads 1, polls every 2000 ms";
    QTest::addRow("uGet, refused a format first")
        << "0 claim; 1216 U time; 1218 U text UTF8_STRING; 3216 U time; 3218 U text UTF8_STRING;"
           "5000 claim"
        << QChar(u'U') << "reads 1, polls every 2000 ms";
    QTest::addRow("asks, but reads no more")
        << copyqKnown + u"103 A formats; 1100 claim; 1103 A formats; 2100 claim; 2103 A formats;"
                        "3100 claim"_qs
        << QChar(u'A') << "gone";
    QTest::addRow("silent") << copyqKnown + u"1100 claim; 2100 claim; 3100 claim"_qs << QChar(u'A')
                            << "gone";
    QTest::addRow("ended") << copyqKnown + u"105 A gone; 1100 claim"_qs << QChar(u'A') << "gone";
    // It starts a new process for changes once it came back twice: a history that quits may
    // ask once more from a process that ends a little later.
    QTest::addRow("back with a new process once")
        << copyqKnown + u"105 A gone; 203 A formats"_qs << QChar(u'A') << "reads 2";
    QTest::addRow("back with a new process twice")
        << copyqKnown + u"105 A gone; 203 A formats; 205 A gone; 303 A formats"_qs << QChar(u'A')
        << "reads 2, comes back";
    QTest::addRow("text first") << textFirstKnown << QChar(u'H') << "reads 1";
    QTest::addRow("formats again after the text")
        << "0 batch; 0 claim; 1 F formats; 3 F text UTF8_STRING; 5 F formats; 200 claim;"
           "201 F formats; 203 F text UTF8_STRING; 205 F formats; 400 claim"
        << QChar(u'F') << "reads 1";
    QTest::addRow("process per change")
        << perChangeKnown + perChange(400) << QChar(u'X') << "reads 1, comes back";
    QTest::addRow("three watchers") << threeWatchersKnown << QChar(u'S') << "reads 3";
    QTest::addRow("three watchers through a bridge")
        << u"0 batch; 0 claim;"_qs + threeWatchers(0, u"%1 S formats;"_qs) + u"100 claim;"_qs +
               threeWatchers(100, u"%1 S formats;"_qs) + u"200 claim"_qs
        << QChar(u'S') << "reads 3";
    QTest::addRow("clipman") << clipmanKnown << QChar(u'K') << "reads 1, keeps";
    // A keeper that no longer takes the clipboard over is waited for no more.
    // Clipman's take-over before the watcher beside it read is no miss of the watcher's read.
    QTest::addRow("clipman and a watcher, taken over early")
        << "0 batch; 0 claim; 5 K text T; 7 K text T; 80 K took link; 100 claim; 105 K text T;"
           "107 K text T; 180 K took link; 200 claim; 205 K text T; 260 K took link; 300 claim;"
           "305 K text T; 360 K took link; 400 claim; 405 K text T; 460 K took link; 500 claim"
        << QChar(u'K') << "reads 2, keeps";
    QTest::addRow("keeper no more")
        << clipmanKnown + u"205 K text T; 1205 claim; 1210 K text T; 2210 claim; 2215 K text T;"
                          "3215 claim"_qs
        << QChar(u'K') << "reads 1";
}

void TestClipboardReaders::learns()
{
    QFETCH(QString, script);
    QFETCH(QChar, reader);
    QFETCH(QString, expected);
    QCOMPARE(describe(replay(script).profile(reader.unicode())), expected);
}

void TestClipboardReaders::expectsReaders_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("expected");

    QTest::addRow("nobody, between presses") << "0 batch; 0 claim" << false;
    QTest::addRow("a press begins") << "0 batch; 0 claim; 500 batch" << true;
    QTest::addRow("nobody, mid-batch") << "0 batch; 0 claim; 100 claim" << false;
    QTest::addRow("bridge") << bridgeKnown << false;
    QTest::addRow("mutter alone") << mutterKnown(0) << false;
    QTest::addRow("mutter for wl-paste") << mutterKnown(1) << true;
    QTest::addRow("CopyQ") << copyqKnown << true;
    QTest::addRow("CopyQ gone") << copyqKnown + u"105 A gone; 1100 claim"_qs << false;
    QTest::addRow("process per change, between processes") << perChangeKnown << true;
}

void TestClipboardReaders::expectsReaders()
{
    QFETCH(QString, script);
    QFETCH(bool, expected);
    QCOMPARE(replay(script).expectsReaders(), expected);
}

// The readers each link is for: a link one of them did not take is a link it missed.
void TestClipboardReaders::readersOfEachChange_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    QTest::addRow("CopyQ") << copyqKnown << "A";
    QTest::addRow("CopyQ after one look") << "0 batch; 0 claim;" + copyq(0) + "100 claim"
                                          << "A";
    QTest::addRow("CopyQ, its first look not over") << u"0 batch; 0 claim;"_qs + copyq(0) << "";
    QTest::addRow("a bridge with nobody behind it") << bridgeKnown << "";
    QTest::addRow("mutter alone") << mutterKnown(0) << "";
    QTest::addRow("mutter for wl-paste") << mutterKnown(1) << "M";
    QTest::addRow("three watchers behind a compositor") << threeWatchersKnown << "S";
    QTest::addRow("parcellite") << parcelliteKnown << "P";
    // A reader that fell silent is not waited for, but the rest of its batch is still its
    // to take; from the next press on it is not, until it reads again.
    QTest::addRow("parcellite, silent for four of its periods")
        << parcelliteKnown + u"; 9000 claim"_qs << "P";
    QTest::addRow("parcellite, silent through a batch, next batch")
        << parcelliteKnown + u"; 9000 claim; 10000 batch; 10000 claim"_qs << "";
    QTest::addRow("CopyQ, silent three times")
        << copyqKnown + u"1100 claim; 2100 claim; 3100 claim"_qs << "A";
    QTest::addRow("CopyQ, silent through a batch, next batch")
        << copyqKnown + u"1100 claim; 2100 claim; 3100 claim; 9000 batch; 9000 claim"_qs << "";
    QTest::addRow("CopyQ, reads again")
        << copyqKnown + u"1100 claim; 2100 claim; 3100 claim; 9000 batch; 9000 claim;"_qs +
               copyq(9000) + u"9100 claim"_qs
        << "A";
    QTest::addRow("uGet") << ugetKnown << "U";
    QTest::addRow("a reader that left")
        << copyqKnown + u"; 200 A gone; 2000 claim; 3000 claim; 4000 claim"_qs << "";
}

void TestClipboardReaders::readersOfEachChange()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    QString readers;
    for (const ClipboardReaders::Reader reader : replay(script).readersOfEachChange())
        readers += QChar(char16_t(reader));
    QCOMPARE(readers, expected);
}

// Why a reader is not waited for: a silent one's program is still there, a closed one's
// processes are gone.
void TestClipboardReaders::absence_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QChar>("reader");
    QTest::addColumn<ClipboardReaders::Absence>("expected");

    using Absence = ClipboardReaders::Absence;
    const QString silent = copyqKnown + u"1100 claim; 2100 claim; 3100 claim"_qs;
    QTest::addRow("reading") << copyqKnown << QChar(u'A') << Absence::None;
    QTest::addRow("silent, its process alive") << silent << QChar(u'A') << Absence::Silent;
    QTest::addRow("silent, then its process ended")
        << silent + u"; 3200 A gone; 4100 claim"_qs << QChar(u'A') << Absence::Silent;
    QTest::addRow("its process ended")
        << copyqKnown + u"105 A gone; 1100 claim"_qs << QChar(u'A') << Absence::Closed;
    // A history that came back with a new process once and then quit for good closed; it
    // did not fall silent.
    QTest::addRow("came back once, then ended")
        << copyqKnown + u"105 A gone; 150 A formats; 152 A text T; 160 A gone; 1100 claim;"
                        "2100 claim; 3100 claim; 4100 claim"_qs
        << QChar(u'A') << Absence::Closed;
    QTest::addRow("a process per change, ended")
        << perChangeKnown + u"1400 claim; 2400 claim; 3400 claim"_qs << QChar(u'X')
        << Absence::Closed;
    QTest::addRow("its process ended, a new one reads")
        << copyqKnown + u"105 A gone; 1100 claim; 1103 A formats"_qs << QChar(u'A')
        << Absence::None;
    QTest::addRow("silent after one look")
        << u"0 batch; 0 claim;"_qs + copyq(0) + u"100 claim; 1100 claim; 2100 claim; 3100 claim"_qs
        << QChar(u'A') << Absence::Silent;
    QTest::addRow("silent, asks again")
        << silent + u"; 3103 A formats"_qs << QChar(u'A') << Absence::None;
    // mutter goes on taking its own copy of each change, but the reader behind it reads
    // none: it fell silent.
    const QString behindMutterSilent = mutterKnown(1) + mutter(200) + u"1200 claim;"_qs +
                                       mutter(1200) + u"2200 claim;"_qs + mutter(2200) +
                                       u"3200 claim"_qs;
    QTest::addRow("the reader behind mutter silent")
        << behindMutterSilent << QChar(u'M') << Absence::Silent;
    QTest::addRow("the reader behind mutter silent, mutter's next copy")
        << behindMutterSilent + u"; 3202 M formats; 3209 M text T"_qs << QChar(u'M')
        << Absence::Silent;
    QTest::addRow("the reader behind mutter reads again")
        << behindMutterSilent + u"; 3202 M formats; 3209 M text T; 3215 M text T"_qs << QChar(u'M')
        << Absence::None;
    QTest::addRow("poller silent") << parcelliteKnown + u"3384 claim; 4088 claim; 4792 claim"_qs
                                   << QChar(u'P') << Absence::Silent;
    // One that asks about each change but reads none is silent as well: a starved keeper
    // asks for the formats and stalls before the text. It is back once it reads again.
    const QString formatsOnly =
        copyqKnown +
        u"103 A formats; 1100 claim; 1103 A formats; 2100 claim; 2103 A formats; 3100 claim"_qs;
    QTest::addRow("reads only the formats") << formatsOnly << QChar(u'A') << Absence::Silent;
    QTest::addRow("reads only the formats, asks again")
        << formatsOnly + u"; 3103 A formats"_qs << QChar(u'A') << Absence::Silent;
    QTest::addRow("reads only the formats, then reads")
        << formatsOnly + u"; 3103 A formats; 3105 A text UTF8_STRING"_qs << QChar(u'A')
        << Absence::None;
}

void TestClipboardReaders::absence()
{
    QFETCH(QString, script);
    QFETCH(QChar, reader);
    QFETCH(ClipboardReaders::Absence, expected);
    QCOMPARE(replay(script).absence(reader.unicode()), expected);
}

QTEST_APPLESS_MAIN(TestClipboardReaders)
#include "tst_clipboardreaders.moc"
