#include "ClipboardReaders.h"

#include <QLoggingCategory>

#include <algorithm>

using namespace std::chrono_literals;

// QT_LOGGING_RULES=vantrel.readers.debug=true tells what is learned of each reader.
Q_LOGGING_CATEGORY(lcReaders, "vantrel.readers", QtInfoMsg)
// QT_LOGGING_RULES=vantrel.requests.debug=true tells each request, timed from the claim.
Q_LOGGING_CATEGORY(lcRequests, "vantrel.requests", QtInfoMsg)

namespace {
// With no reader of the text known, the first claim of a batch waits this long for one:
// a watcher asks within a few milliseconds of a change (15 ms on a busy machine).
constexpr auto probeFor = 100ms;
// The first claim of the program's life that another follows waits this long for readers,
// and for each reader that showed up meanwhile as long again after its first look: a
// poller looks every 0.5 to 2 s, and is known once it has looked twice.
constexpr auto discoverFor = 2500ms;
// A reader new to us that asked for the formats reads the text this soon, if it reads it;
// one that took longer lately gets twice that long.
constexpr auto firstReadWithin = 100ms;
// ... and one that read the text checks it this soon, if it checks (CopyQ: 2 to 30 ms
// after its read, over 50 ms on a busy machine).
constexpr auto checkWithin = 150ms;
// What a reader does is learned from this many looks: one may be unlike the others (CopyQ
// sometimes does not check the first change it sees), and taking a reader that checks
// for one that does not loses every link to it.
constexpr int looksToLearn = 2;
// A known reader of the text may be starved for a few hundred milliseconds on a busy
// machine; a claim waits this long for it, or twice its latest delay if that is longer.
// Once it has begun to look, it gets this long after each of its requests, up to twice
// this long after the claim.
constexpr auto patience = 1000ms;
// A reader asking what it asks first about a change again, after this long a pause, looks
// at the clipboard anew.
constexpr auto lookGap = 150ms;
// A reader that let this many claims in a row go by without reading them as it used to
// is taken to do less (or, when it did not look at all, to be gone)...
constexpr int missesToRelearn = 3;
// ... and a poller silent for this many periods is gone.
constexpr int silentPeriods = 4;
// A poller that looks less often than this is not waited for longer.
constexpr auto longestPeriod = 4000ms;
// A reader whose processes are gone and that never came back gets this long to start a
// new one for the next link: on a busy machine a shell loop took over a second to start its
// next process...
constexpr auto returnWithin = 3000ms;
// ... and meanwhile, like a reader that did come back before, sees the same link claimed
// again this often, and after this many times less often: its new process notices only
// changes made after it started.
constexpr auto renewEvery = 25ms;
constexpr int quickRenewals = 40;
constexpr auto slowRenewEvery = 100ms;
// A reader that came back with a new process this many times starts one for each change.
constexpr int returnsToLearn = 2;
// What a program that took the clipboard over offers is known within this long, or not at
// all (it hands its text over at its own pace: a starved keeper's bridge took over 250 ms).
constexpr auto offerWithin = 1000ms;
// A reader that had not read a link when a keeper took the clipboard over reads the keeper's
// copy: CopyQ notices the change within 5 to 30 ms and checks what it read 20 to 60 ms
// later on a busy machine.
constexpr auto readCopyWithin = 250ms;
// ... and a watcher behind a compositor reads it about as soon as it read ours, later
// when the machine is as busy as the keeper's delay tells.
constexpr auto channelReadWithin = 50ms;

// A poller's next look is awaited for the longest of its gaps between this many looks...
constexpr qsizetype periodsRemembered = 4;
// ... and as late again as this: after a pause, a program in a garbage-collected runtime looks
// up to 40% later than it did while nothing changed, and a busy machine adds to that.
ClipboardReaders::Time pollMargin(ClipboardReaders::Time period)
{
    return std::max<ClipboardReaders::Time>(200ms, period * 3 / 4);
}

QString name(ClipboardReaders::Reader reader)
{
    return u"0x"_qs + QString::number(reader, 16);
}
} // namespace

void ClipboardReaders::Learned::learnKeepDelay(Time delay)
{
    // The longest of late, fading slowly: a keeper starved once is likely to be again.
    keepDelay = std::max(delay, keepDelay * 3 / 4);
}

ClipboardReaders::Time ClipboardReaders::Learned::keeperWait() const
{
    // One that kept every link lately is waited for until it keeps this one, within the
    // longest hold: claimed before its copy, the next link would have its copy of this one
    // come after it, and a history that stores each change in a process of its own (clipman
    // rewrites its file in place) would have two of them writing at once.
    if (keepMisses == 0)
        return longestHold;
    // A keeper starved by a busy machine took up to 2.8 times its delay of late.
    return std::max<Time>(patience, 3 * keepDelay);
}

int ClipboardReaders::Learned::stretch() const
{
    return 1 << std::min(std::max(misses, keepMisses), 2);
}

void ClipboardReaders::Learned::learnTextDelay(Time delay)
{
    textDelay = std::max(delay, textDelay * 3 / 4);
}

void ClipboardReaders::Learned::rememberPeriod(Time gap)
{
    recentPeriods.append(gap);
    if (recentPeriods.size() > periodsRemembered)
        recentPeriods.removeFirst();
}

ClipboardReaders::Time ClipboardReaders::Learned::pollPeriod() const
{
    Time longest = *period;
    for (const Time gap : recentPeriods)
        longest = std::max(longest, gap);
    return std::min(longest, longestPeriod);
}

void ClipboardReaders::Presence::leave(Absence why, int batch, bool asks)
{
    absence = why;
    silentInBatch = batch;
    stillAsks = asks;
}

bool ClipboardReaders::Presence::heard(Time now, bool read)
{
    lastHeard = now;
    if (read || !stillAsks || absence != Absence::Silent)
        absence = Absence::None;
    return std::exchange(away, false) && ++returns == returnsToLearn;
}

bool ClipboardReaders::Presence::comesBack() const
{
    return returns >= returnsToLearn;
}

void ClipboardReaders::Look::clear()
{
    ownCopyRead = false;
    readsInLook = 0;
    readsInRow = 0;
    longestRow = 0;
    askedFormatsAfterText = false;
    formatsRead.clear();
}

void ClipboardReaders::Look::conclude()
{
    lastReadBefore = readsInLook > 0 ? lastRead : Time(-1);
    formatsReadBefore = std::exchange(formatsRead, {});
    ownCopyReadBefore = ownCopyRead;
    clear();
    served = false;
    readDone = false;
    tookOver = false;
    cutShort = false;
}

void ClipboardReaders::startBatch()
{
    m_probeArmed = true;
    ++m_batches;
}

void ClipboardReaders::claimed(Time now)
{
    if (!m_owner) {
        // Nobody could ask us while another program held the clipboard.
        for (State &reader : m_readers)
            reader.presence.lastHeard = now;
        m_owner = true;
    }
    // A reader that left is remembered: should it come back, it does what it did before.
    for (auto it = m_readers.begin(); it != m_readers.end(); ++it) {
        if (it->presence.left())
            continue;
        if (const Absence why = conclude(it.key(), it->learned, it->look, it->presence, now);
            why != Absence::None) {
            it->presence.leave(why, m_batches, lookedAtLink(it->look));
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(it.key()))
                               << (why == Absence::Closed ? "closed" : "fell silent");
        }
    }
    qCDebug(lcRequests).nospace() << "claim " << m_claims + 1 << ", "
                                  << (now - m_lastClaimAt).count() << " ms after claim "
                                  << m_claims;
    m_linkClaim = m_claims++;
    m_claimedAt = now;
    m_lastClaimAt = now;
    m_renewals = 0;
    m_reclaims = 0;
    m_reclaiming = false;
    m_copyReaders.clear();
    m_takeOver.reset();
    m_probeUntil.reset();
    m_discoveryFrom.reset();
    if (m_probeArmed && !m_discovered) {
        m_discovered = true;
        m_discoveryFrom = now;
        m_probeUntil = now + discoverFor;
    } else if (m_probeArmed && !knowsReaderOfText()) {
        m_probeUntil = now + probeFor;
    }
    m_probeArmed = false;
}

void ClipboardReaders::renewed(Time now)
{
    m_owner = true;
    m_takeOver.reset();
    ++m_claims;
    if (std::exchange(m_reclaiming, false))
        ++m_reclaims;
    else
        ++m_renewals;
    m_lastClaimAt = now;
}

ClipboardReaders::Absence ClipboardReaders::conclude(Reader id, Learned &learned, Look &look,
                                                     const Presence &presence, Time now) const
{
    if (m_linkClaim < 0)
        return Absence::None;
    const bool looked = lookedAtLink(look);
    // Its return was awaited for a link, unless the process that left had read this one.
    if (presence.away && !presence.comesBack() && (presence.awaySince < m_linkClaim || !looked))
        return Absence::Closed;
    // A keeper that took the link over cut the others' looks short: such a look tells only
    // that the reader reads at least as often as it did before the cut.
    if (look.cutShort) {
        learned.mostReads = std::max(learned.mostReads, look.readsInLook);
    } else if (!learned.reads) {
        // One that read a change before and looks at none since is silent, as a known one.
        if (looked) {
            learnFromLook(id, learned, look);
            learned.misses = 0;
        } else if (learned.mostReads > 0 && ++learned.misses >= missesToRelearn) {
            return presence.away ? Absence::Closed : Absence::Silent;
        }
    } else if (*learned.reads > 0) {
        // A keeper's take-over ends its look: the rest of a channel read the keeper's copy.
        learned.misses = look.readDone || look.tookOver ? 0 : learned.misses + 1;
        if (learned.misses >= missesToRelearn) {
            // One that still asks about changes but reads none of them is silent too: a
            // starved keeper, or a compositor whose programs stopped reading. Taking it to
            // read nothing would let the rest of the batch go by it unmarked.
            // One whose processes are all gone closed, even if it came back before: a
            // history that started a process for a change before it quit.
            if (!looked || look.readsInLook == 0)
                return presence.away ? Absence::Closed : Absence::Silent;
            learned.reads = look.readsInLook;
            learned.channel = learned.channel || look.longestRow > 1;
            learned.formatsAfterText = look.askedFormatsAfterText;
            learned.misses = 0;
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "now reads"
                               << *learned.reads << "a change";
        }
    }
    if (learned.keeps && look.readDone) {
        learned.keepMisses = look.tookOver ? 0 : learned.keepMisses + 1;
        if (learned.keepMisses >= missesToRelearn) {
            learned.keeps = false;
            learned.keepMisses = 0;
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id))
                               << "no longer takes the clipboard over";
        }
    }
    if (learned.period && !presence.away &&
        now - presence.lastHeard > silentPeriods * *learned.period)
        return Absence::Silent;

    look.conclude();
    return Absence::None;
}

void ClipboardReaders::requested(Reader id, Request what, Format format, Time now)
{
    auto it = m_readers.find(id);
    if (it == m_readers.end()) {
        it = m_readers.insert(id, State{});
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "joined";
    }
    Learned &learned = it->learned;
    Look &look = it->look;
    qCDebug(lcRequests).nospace() << "reader " << qUtf8Printable(name(id)) << " asks for "
                                  << (what == Request::Formats ? "the formats"
                                      : what == Request::Text  ? "the text in"
                                                               : "format")
                                  << ' ' << format << ", " << (now - m_lastClaimAt).count()
                                  << " ms after claim " << m_claims;
    // The first read of a change by one that reads for itself is its own copy, no reader's.
    const Opening asked{what, format};
    const bool opens = !learned.opening || *learned.opening == asked;
    const bool atLinkBefore = !lookedAtLink(look) && !opens && learned.reads;
    const bool newLook = !lookedAtLink(look) ? !atLinkBefore
                                             : opens && (look.lookedAt < m_claims - 1 ||
                                                         now - look.lastRequest >= lookGap);
    const bool ownCopy = what == Request::Text && learned.readsForItself &&
                         (newLook || !(atLinkBefore ? look.ownCopyReadBefore : look.ownCopyRead));
    const bool wasLeft = it->presence.left();
    if (it->presence.heard(now, what == Request::Text && !ownCopy))
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id))
                           << "comes back with a new process for changes";
    if (wasLeft && !it->presence.left()) {
        learned.misses = 0;
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "is back";
    }
    if (m_linkClaim < 0)
        return;

    // A look at a change is what a reader asks about it, in whatever order; it begins with
    // what the reader asks first, learned from the looks that taught what it reads (CopyQ
    // may skip the formats at the first change it sees).
    if (!lookedAtLink(look)) {
        if (atLinkBefore) {
            // It is still busy with the link before.
            if (ownCopy)
                look.ownCopyReadBefore = true;
            else if (what == Request::Text)
                lateRead(id, learned, look, format);
            look.readsInRow = 0;
            look.lastRequest = now;
            return;
        }
        if (!learned.reads)
            learned.opening = asked;
        beginLook(learned, look, now);
    } else if (opens && look.lookedAt < m_claims - 1) {
        // The same link, claimed again.
        look.lookedAt = m_claims - 1;
        look.ownCopyRead = false;
    } else if (opens && now - look.lastRequest >= lookGap) {
        // It looks again at a clipboard that did not change: it polls.
        if (!learned.reads)
            learnFromLook(id, learned, look);
        const Time period = now - look.lastLook;
        if (!learned.period || period > *learned.period * 5 / 4 || period < *learned.period * 3 / 4)
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "polls every"
                               << period.count() << "ms";
        learned.period = period;
        learned.rememberPeriod(period);
        look.lastLook = now;
        look.clear();
    }
    if (ownCopy) {
        look.ownCopyRead = true;
    } else if (what == Request::Text) {
        read(id, learned, look, format, now);
    } else if (what == Request::Formats && look.readsInLook > 0 &&
               learned.opening->first != Request::Formats) {
        // It asks for the text first and for the formats after it, not again.
        look.askedFormatsAfterText = true;
        updateServed(learned, look);
    }
    if (what != Request::Text)
        look.readsInRow = 0;
    look.lastRequest = now;
}

void ClipboardReaders::readsForItself(Reader id)
{
    auto it = m_readers.find(id);
    if (it == m_readers.end())
        it = m_readers.insert(id, State{});
    if (!std::exchange(it->learned.readsForItself, true))
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id))
                           << "reads each change once for itself";
}

void ClipboardReaders::beginLook(Learned &learned, Look &look, Time now) const
{
    // A poller's look at a new link comes a period after its last one, or later when it
    // missed a look (another program held the clipboard).
    if (learned.period && now - look.lastLook < 2 * *learned.period)
        learned.rememberPeriod(now - look.lastLook);
    learned.delay = now - m_lastClaimAt;
    if (learned.firstLook < 0ms)
        learned.firstLook = now;
    look.lookedAt = m_claims - 1;
    look.lastLook = now;
    look.clear();
}

void ClipboardReaders::learnFromLook(Reader id, Learned &learned, const Look &look)
{
    learned.mostReads = std::max(learned.mostReads, look.readsInLook);
    learned.channel = learned.channel || look.longestRow > 1;
    if (look.askedFormatsAfterText)
        ++learned.looksWithFormatsAfterText;
    if (++learned.looksLearned < looksToLearn)
        return;
    learned.reads = learned.mostReads;
    learned.formatsAfterText = learned.looksWithFormatsAfterText == looksToLearn;
    if (learned.formatsAfterText)
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id))
                           << "asks for the formats after the text";
    if (learned.reads == 0)
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "asks for the formats only";
    else
        qCDebug(lcReaders).nospace()
            << "reader " << qUtf8Printable(name(id)) << " reads the text " << *learned.reads
            << (learned.reads == 1 ? " time" : " times") << " a change";
}

void ClipboardReaders::read(Reader id, Learned &learned, Look &look, Format format, Time now) const
{
    // A reader takes the text in one format or several; reading a format again after asking
    // something else is a check. Reads of one format with nothing else asked between come
    // from as many readers behind one channel: a compositor reads once for each of its
    // programs that reads the change.
    if (look.readsInLook == 0 && learned.opening && learned.opening->first == Request::Formats)
        learned.learnTextDelay(now - look.lastLook);
    look.readsInRow = look.readsInRow > 0 && look.rowFormat == format ? look.readsInRow + 1 : 1;
    look.rowFormat = format;
    look.longestRow = std::max(look.longestRow, look.readsInRow);
    look.readsInLook =
        std::max({look.readsInLook, look.readsInRow, look.formatsRead.contains(format) ? 2 : 1});
    look.formatsRead.append(format);
    look.lastRead = now;
    learned.readDelay = std::max(now - m_lastClaimAt, learned.readDelay * 3 / 4);

    if (learned.reads == 0) {
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "reads the text now";
        learned.reads.reset(); // learn again what it does
        learned.looksLearned = 0;
        learned.mostReads = 0;
        learned.looksWithFormatsAfterText = 0;
    }
    updateServed(learned, look);
}

// Whether the reader has the link: it read the text as often as it does, and a reader that
// asks for the formats after the text has asked for them, as it may take the text only
// then (Diodon).
void ClipboardReaders::updateServed(const Learned &learned, Look &look)
{
    const bool lookDone = !learned.formatsAfterText || look.askedFormatsAfterText;
    // One still being learned may check what it read, unless it polls, and reads as often as
    // it did before.
    if (!learned.reads)
        look.readDone = lookDone && (look.readsInLook >= std::max(2, learned.mostReads) ||
                                     (learned.period && look.readsInLook == 1));
    else
        look.readDone = look.readDone || (lookDone && look.readsInLook >= *learned.reads);
    look.served = look.readDone && (!learned.keeps || look.tookOver);
}

// A read of the link before the current one: when it reads a format again, it checks the
// text, and we went on too early.
void ClipboardReaders::lateRead(Reader id, Learned &learned, Look &look, Format format)
{
    if (!look.formatsReadBefore.contains(format)) {
        look.formatsReadBefore.append(format);
        return;
    }
    if (!learned.reads) {
        learned.mostReads = std::max(learned.mostReads, 2);
    } else if (learned.reads == 1) {
        learned.reads = 2;
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id))
                           << "reads the text 2 times a change";
    }
}

void ClipboardReaders::gone(Reader id)
{
    const auto it = m_readers.find(id);
    if (it == m_readers.end() || it->presence.away || it->presence.left())
        return;
    it->presence.away = true;
    it->presence.awaySince = m_linkClaim;
    qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "has no process left";
}

void ClipboardReaders::released()
{
    m_owner = false;
    m_reclaiming = false;
    m_copyReaders.clear();
    m_takeOver.reset();
}

void ClipboardReaders::takenOver(Reader by, Time now)
{
    if (!m_owner || m_linkClaim < 0) {
        released();
        return;
    }
    qCDebug(lcRequests).nospace() << "reader " << qUtf8Printable(name(by))
                                  << " takes the clipboard over, " << (now - m_lastClaimAt).count()
                                  << " ms after claim " << m_claims;
    const std::optional<Hold> before = hold(now);
    released();
    m_takenAt = now;
    m_takeOver = TakeOver{by, before ? before->readers : QList<Reader>()};
}

void ClipboardReaders::offered(Offer offer, bool inBatch, Time now)
{
    if (!m_takeOver)
        return;
    const auto [by, waitedFor] = *std::exchange(m_takeOver, std::nullopt);
    m_offeredAt = now;
    const bool waited = !waitedFor.isEmpty();
    qCDebug(lcRequests).nospace() << "reader " << qUtf8Printable(name(by)) << " offers "
                                  << (offer == Offer::Link          ? "the link"
                                      : offer == Offer::EarlierLink ? "the link before"
                                      : offer == Offer::Other       ? "another text"
                                                                    : "what is not known")
                                  << ", " << (now - m_takenAt).count()
                                  << " ms after it took the clipboard";
    const auto it = m_readers.find(by);
    State *const reader = it != m_readers.end() ? &it.value() : nullptr;
    const bool readLink = reader && lookedAtLink(reader->look) && reader->look.readsInLook > 0;
    const bool readBefore = reader && !reader->look.formatsReadBefore.isEmpty();
    if (offer == Offer::Link || (offer == Offer::Unknown && readLink)) {
        // It keeps what it read, and offers it to everybody now.
        if (reader) {
            reader->look.tookOver = true;
            if (!std::exchange(reader->learned.keeps, true))
                qCDebug(lcReaders) << "reader" << qUtf8Printable(name(by))
                                   << "takes the clipboard over after its read";
            if (readLink)
                reader->learned.learnKeepDelay(m_takenAt - reader->look.lastRead);
            updateServed(reader->learned, reader->look);
        }
        for (State &other : m_readers)
            other.look.cutShort = &other != reader && !other.look.readDone;
        // The others that watch each change read the keeper's copy of it, as a change of its
        // own, whether or not they read ours (a busy one may not even have looked at ours):
        // CopyQ drops what it read when the clipboard changes again before it stored it.
        // A reader starved of time is given as many times longer.
        Time copyReadWithin{0};
        for (auto other = m_readers.cbegin(); other != m_readers.cend(); ++other) {
            const bool watches = !other->presence.left() && !other->presence.away &&
                                 !other->learned.period && other->learned.readsText() &&
                                 other->learned.firstLook >= 0ms;
            if (other.key() != by && watches) {
                m_copyReaders.append(other.key());
                copyReadWithin = std::max({copyReadWithin, readCopyWithin, 4 * other->learned.delay,
                                           2 * other->learned.readDelay});
            }
        }
        // So do the readers behind the keeper's own channel (a watcher beside clipman, both
        // behind the compositor, which asks the keeper now): each read through the channel
        // must end before the clipboard changes again.
        if (reader && !reader->presence.left() &&
            (reader->learned.channel || reader->look.longestRow > 1)) {
            m_copyReaders.append(by);
            copyReadWithin =
                std::max({copyReadWithin, channelReadWithin + reader->learned.keepDelay / 4,
                          4 * reader->learned.delay, 2 * reader->learned.readDelay});
        }
        m_copyReadUntil = std::min(m_takenAt + std::min<Time>(copyReadWithin, patience),
                                   m_claimedAt + longestHold);
        return;
    }
    if (offer == Offer::EarlierLink || (offer == Offer::Unknown && readBefore)) {
        // Its copy of a link before replaced the current one: it keeps, only slower than
        // we waited for.
        if (reader) {
            if (!std::exchange(reader->learned.keeps, true))
                qCDebug(lcReaders) << "reader" << qUtf8Printable(name(by))
                                   << "takes the clipboard over after its read, late";
            reader->learned.keepMisses = 0;
            if (reader->look.lastReadBefore >= 0ms)
                reader->learned.learnKeepDelay(m_takenAt - reader->look.lastReadBefore);
        }
        m_reclaiming = inBatch && waited && m_reclaims < mostReclaims;
    }
}

bool ClipboardReaders::knowsReaderOfText() const
{
    return std::any_of(m_readers.cbegin(), m_readers.cend(), [](const State &reader) {
        return !reader.presence.left() && reader.learned.readsText();
    });
}

bool ClipboardReaders::expectsReaders() const
{
    return m_probeArmed || knowsReaderOfText();
}

std::optional<ClipboardReaders::Time> ClipboardReaders::deadline(const State &reader) const
{
    if (reader.presence.left() || reader.look.served || !reader.learned.readsText())
        return std::nullopt;
    if (reader.presence.away) {
        // The process that looked at the link cannot check it any more.
        if (lookedAtLink(reader.look))
            return std::nullopt;
        if (!reader.presence.comesBack())
            return m_claimedAt + std::max<Time>(returnWithin, 2 * reader.learned.delay);
    }
    if (!reader.learned.reads) {
        // Still learning what it does with a change; one that read the text before is
        // expected to look again.
        if (!lookedAtLink(reader.look))
            return reader.learned.mostReads > 0 ? std::optional(m_claimedAt + patience)
                                                : std::nullopt;
        if (reader.look.readsInLook == 0)
            return reader.look.lastLook +
                   std::max<Time>(firstReadWithin, 2 * reader.learned.textDelay);
        // A keeper takes the clipboard over a while after its read.
        return reader.look.lastRead +
               (reader.learned.keeps ? reader.learned.keeperWait() : checkWithin);
    }
    if (reader.learned.period) {
        // Its next look, counted on from its last with its latest period: it went on looking
        // while another program held the clipboard.
        const Time latest = std::min<Time>(*reader.learned.period, longestPeriod);
        Time next = reader.look.lastLook + latest;
        if (next < m_claimedAt)
            next += (m_claimedAt - next) / latest * latest + latest;
        const Time period = reader.learned.pollPeriod();
        return next - latest + period + pollMargin(period);
    }
    // One that let links go by lately is starved rather than gone, until it lets a few
    // more go by while waited for longer.
    const int stretch = reader.learned.stretch();
    const Time wait = stretch * patience;
    const Time until = m_claimedAt + std::max<Time>(wait, 2 * stretch * reader.learned.delay);
    if (!lookedAtLink(reader.look))
        return until;
    Time afterItsRequests =
        std::max(until, std::min(reader.presence.lastHeard + wait, m_claimedAt + 2 * wait));
    // It asked for the formats, and asks for the text as long after them as lately.
    if (reader.look.readsInLook == 0 && reader.learned.textDelay > 0ms)
        afterItsRequests = std::max(afterItsRequests,
                                    reader.look.lastLook + 2 * stretch * reader.learned.textDelay);
    // A keeper that read the link takes it over about as long after its read as lately; one
    // behind a channel may do so before the others behind it read ours. A starved keeper
    // stalls as long between its look and its read.
    if (reader.learned.keeps)
        return std::max(afterItsRequests, (reader.look.readsInLook > 0 ? reader.look.lastRead
                                                                       : reader.look.lastLook) +
                                              stretch * reader.learned.keeperWait());
    return afterItsRequests;
}

std::optional<ClipboardReaders::Time> ClipboardReaders::renewal(const State &reader) const
{
    if (reader.presence.left() || !reader.presence.away || reader.learned.period ||
        lookedAtLink(reader.look))
        return std::nullopt;
    return m_lastClaimAt + (m_renewals < quickRenewals ? renewEvery : slowRenewEvery);
}

std::optional<ClipboardReaders::Time> ClipboardReaders::discovery(const State &reader) const
{
    if (!m_discoveryFrom || reader.presence.left() || reader.learned.period ||
        !reader.learned.readsText() || reader.learned.firstLook < 0ms)
        return std::nullopt;
    if (reader.learned.firstLook < *m_discoveryFrom ||
        reader.learned.firstLook >= *m_discoveryFrom + discoverFor)
        return std::nullopt;
    return reader.learned.firstLook + discoverFor;
}

// A press must not pull the clipboard from under a reader in the middle of its look: one
// that asked for the formats of what is on it and reads the text would get the next link's
// text, and a poller in a garbage-collected runtime backs off for seconds after that. Its
// text request is awaited as long as one after a claim would be.
std::optional<ClipboardReaders::Time> ClipboardReaders::midLook(const State &reader) const
{
    const Learned &learned = reader.learned;
    const bool readsText = learned.reads ? *learned.reads > 0 : learned.mostReads > 0;
    if (!m_probeArmed || !m_owner || reader.presence.left() || reader.presence.away || !readsText ||
        !learned.opening || learned.opening->first != Request::Formats ||
        !lookedAtLink(reader.look) || reader.look.readsInLook > 0)
        return std::nullopt;
    return reader.look.lastLook +
           std::min<Time>(learned.stretch() * std::max<Time>(patience, 2 * learned.textDelay),
                          longestHold);
}

std::optional<ClipboardReaders::Hold> ClipboardReaders::hold(Time now) const
{
    if (m_linkClaim < 0)
        return std::nullopt;
    if (m_takeOver) {
        // The readers the link waited for wait for what was offered them instead.
        Hold waiting{std::min(m_takenAt + offerWithin, m_claimedAt + longestHold), {}, {}};
        for (const Reader id : m_takeOver->waitedFor) {
            if (!m_readers.value(id).presence.left())
                waiting.readers.append(id);
        }
        if (waiting.until <= now || waiting.readers.isEmpty())
            return std::nullopt;
        return waiting;
    }
    if (!m_owner && !m_copyReaders.isEmpty()) {
        if (m_copyReadUntil <= now)
            return std::nullopt;
        return Hold{m_copyReadUntil, m_copyReaders, {}};
    }
    if (!m_owner) {
        // A keeper's late copy replaced the link: it is claimed again as soon as that is
        // known.
        const Time until = std::min(m_offeredAt + renewEvery, m_claimedAt + longestHold);
        if (!m_reclaiming || until <= now)
            return std::nullopt;
        return Hold{until, {}, m_offeredAt, true};
    }
    Hold hold{now, {}, {}};
    for (auto it = m_readers.cbegin(); it != m_readers.cend(); ++it) {
        std::optional<Time> until = deadline(it.value());
        if (const std::optional<Time> discovering = discovery(it.value()))
            until = std::max(until.value_or(*discovering), *discovering);
        if (until)
            until = std::min(*until, m_claimedAt + longestHold);
        if (const std::optional<Time> looking = midLook(it.value()))
            until = std::max(until.value_or(*looking), *looking);
        if (!until || *until <= now)
            continue;
        hold.readers.append(it.key());
        hold.until = std::max(hold.until, *until);
        if (const std::optional<Time> renewAt = renewal(it.value()))
            hold.renewAt = std::min(hold.renewAt.value_or(*renewAt), *renewAt);
    }
    std::sort(hold.readers.begin(), hold.readers.end());
    const bool probing =
        m_probeUntil && *m_probeUntil > now && (m_discoveryFrom || !knowsReaderOfText());
    if (probing)
        hold.until = std::max(hold.until, *m_probeUntil);
    if (hold.readers.isEmpty() && !probing)
        return std::nullopt;
    if (hold.renewAt && *hold.renewAt >= hold.until)
        hold.renewAt.reset();
    return hold;
}

QList<ClipboardReaders::Reader> ClipboardReaders::readersOfEachChange() const
{
    QList<Reader> readers;
    for (auto it = m_readers.cbegin(); it != m_readers.cend(); ++it) {
        const bool readsChanges =
            it->learned.reads ? *it->learned.reads > 0 : it->learned.mostReads > 0;
        const Presence &presence = it->presence;
        const bool expected = !presence.left() || (presence.absence == Absence::Silent &&
                                                   presence.silentInBatch == m_batches);
        if (expected && (readsChanges || it->learned.period))
            readers.append(it.key());
    }
    std::sort(readers.begin(), readers.end());
    return readers;
}

std::optional<ClipboardReaders::Profile> ClipboardReaders::profile(Reader reader) const
{
    const auto it = m_readers.constFind(reader);
    if (it == m_readers.cend() || it->presence.left())
        return std::nullopt;
    return Profile{it->learned.reads, it->learned.period, it->presence.comesBack(),
                   it->learned.keeps, it->learned.channel};
}

ClipboardReaders::Absence ClipboardReaders::absence(Reader reader) const
{
    const auto it = m_readers.constFind(reader);
    return it == m_readers.cend() ? Absence::None : it->presence.absence;
}
