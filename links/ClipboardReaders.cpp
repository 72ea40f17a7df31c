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
// new one for the next link...
constexpr auto returnWithin = 1000ms;
// ... and meanwhile, like a reader that did come back before, sees the same link claimed
// again this often, at most this many times: its new process notices only changes made
// after it started.
constexpr auto renewEvery = 25ms;
constexpr int mostRenewals = 40;
// What a program that took the clipboard over offers is known within this long, or not at
// all (it hands its text over at its own pace).
constexpr auto offerWithin = 250ms;
// A reader that had not read a link when a keeper took the clipboard over reads the keeper's
// copy: CopyQ notices the change within 5 to 30 ms and checks what it read 20 to 60 ms
// later on a busy machine.
constexpr auto readCopyWithin = 250ms;
// ... and a watcher behind a compositor reads it about as soon as it read ours.
constexpr auto channelReadWithin = 50ms;

// A poller's next look is awaited for the longest of its gaps between this many looks...
constexpr qsizetype periodsRemembered = 4;
// ... and as late again as this: after a pause, a program in a garbage-collected runtime looks
// a third later than it did while nothing changed.
ClipboardReaders::Time pollMargin(ClipboardReaders::Time period)
{
    return std::max<ClipboardReaders::Time>(200ms, period / 2);
}

QString name(ClipboardReaders::Reader reader)
{
    return u"0x"_qs + QString::number(reader, 16);
}
} // namespace

void ClipboardReaders::Presence::leave(Absence why, int batch)
{
    absence = why;
    silentInBatch = batch;
}

bool ClipboardReaders::Presence::heard()
{
    absence = Absence::None;
    return std::exchange(away, false) && !std::exchange(comesBack, true);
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
            reader.lastHeard = now;
        m_owner = true;
    }
    // A reader that left is remembered: should it come back, it does what it did before.
    for (auto it = m_readers.begin(); it != m_readers.end(); ++it) {
        if (it->presence.left())
            continue;
        if (const Absence why = conclude(it.key(), it.value(), now); why != Absence::None) {
            it->presence.leave(why, m_batches);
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

ClipboardReaders::Absence ClipboardReaders::conclude(Reader id, State &reader, Time now)
{
    if (m_linkClaim < 0)
        return Absence::None;
    const bool looked = lookedAtLink(reader);
    const Presence &presence = reader.presence;
    // Its return was awaited for a link, unless the process that left had read this one.
    if (presence.away && !presence.comesBack && (presence.awaySince < m_linkClaim || !looked))
        return Absence::Closed;
    // A keeper that took the link over cut the others' looks short: such a look tells only
    // that the reader reads at least as often as it did before the cut.
    if (reader.cutShort) {
        reader.mostReads = std::max(reader.mostReads, reader.readsInLook);
    } else if (!reader.reads) {
        // One that read a change before and looks at none since is silent, as a known one.
        if (looked) {
            learnFromLook(id, reader);
            reader.misses = 0;
        } else if (reader.mostReads > 0 && ++reader.misses >= missesToRelearn) {
            return Absence::Silent;
        }
    } else if (*reader.reads > 0) {
        // A keeper's take-over ends its look: the rest of a channel read the keeper's copy.
        reader.misses = reader.readDone || reader.tookOver ? 0 : reader.misses + 1;
        if (reader.misses >= missesToRelearn) {
            if (!looked)
                return Absence::Silent;
            reader.reads = reader.readsInLook;
            reader.channel = reader.channel || reader.longestRow > 1;
            reader.formatsAfterText = reader.askedFormatsAfterText;
            reader.misses = 0;
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "now reads"
                               << *reader.reads << "a change";
        }
    }
    if (reader.keeps && reader.readDone) {
        reader.keepMisses = reader.tookOver ? 0 : reader.keepMisses + 1;
        if (reader.keepMisses >= missesToRelearn) {
            reader.keeps = false;
            reader.keepMisses = 0;
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id))
                               << "no longer takes the clipboard over";
        }
    }
    if (reader.period && !presence.away && now - reader.lastHeard > silentPeriods * *reader.period)
        return Absence::Silent;

    reader.lastReadBefore = reader.readsInLook > 0 ? reader.lastRead : Time(-1);
    reader.formatsReadBefore = std::exchange(reader.formatsRead, {});
    clearLook(reader);
    reader.served = false;
    reader.readDone = false;
    reader.tookOver = false;
    reader.cutShort = false;
    return Absence::None;
}

void ClipboardReaders::requested(Reader id, Request what, Format format, Time now)
{
    auto it = m_readers.find(id);
    if (it == m_readers.end()) {
        it = m_readers.insert(id, State{});
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "joined";
    }
    State &reader = it.value();
    qCDebug(lcRequests).nospace() << "reader " << qUtf8Printable(name(id)) << " asks for "
                                  << (what == Request::Formats ? "the formats"
                                      : what == Request::Text  ? "the text in"
                                                               : "format")
                                  << ' ' << format << ", " << (now - m_lastClaimAt).count()
                                  << " ms after claim " << m_claims;
    reader.lastHeard = now;
    if (reader.presence.left()) {
        reader.misses = 0;
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "is back";
    }
    if (reader.presence.heard())
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id))
                           << "came back with a new process";
    if (m_linkClaim < 0)
        return;

    // A look at a change is what a reader asks about it, in whatever order; it begins with
    // what the reader asks first, learned from the looks that taught what it reads (CopyQ
    // may skip the formats at the first change it sees).
    const Opening asked{what, format};
    const bool opens = !reader.opening || *reader.opening == asked;
    if (!lookedAtLink(reader)) {
        if (!opens && reader.reads) {
            // It is still busy with the link before.
            if (what == Request::Text)
                lateRead(id, reader, format);
            reader.readsInRow = 0;
            reader.lastRequest = now;
            return;
        }
        if (!reader.reads)
            reader.opening = asked;
        beginLook(id, reader, now);
    } else if (opens && reader.lookedAt < m_claims - 1) {
        // The same link, claimed again.
        reader.lookedAt = m_claims - 1;
    } else if (opens && now - reader.lastRequest >= lookGap) {
        // It looks again at a clipboard that did not change: it polls.
        if (!reader.reads)
            learnFromLook(id, reader);
        const Time period = now - reader.lastLook;
        if (!reader.period || period > *reader.period * 5 / 4 || period < *reader.period * 3 / 4)
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "polls every"
                               << period.count() << "ms";
        reader.period = period;
        rememberPeriod(reader, period);
        reader.lastLook = now;
        clearLook(reader);
    }
    if (what == Request::Text) {
        read(id, reader, format, now);
    } else if (what == Request::Formats && reader.readsInLook > 0 &&
               reader.opening->first != Request::Formats) {
        // It asks for the text first and for the formats after it, not again.
        reader.askedFormatsAfterText = true;
        updateServed(reader);
    }
    if (what != Request::Text)
        reader.readsInRow = 0;
    reader.lastRequest = now;
}

void ClipboardReaders::beginLook(Reader, State &reader, Time now)
{
    // A poller's look at a new link comes a period after its last one, or later when it
    // missed a look (another program held the clipboard).
    if (reader.period && now - reader.lastLook < 2 * *reader.period)
        rememberPeriod(reader, now - reader.lastLook);
    reader.delay = now - m_lastClaimAt;
    if (reader.firstLook < 0ms)
        reader.firstLook = now;
    reader.lookedAt = m_claims - 1;
    reader.lastLook = now;
    clearLook(reader);
}

void ClipboardReaders::clearLook(State &reader)
{
    reader.readsInLook = 0;
    reader.readsInRow = 0;
    reader.longestRow = 0;
    reader.askedFormatsAfterText = false;
    reader.formatsRead.clear();
}

void ClipboardReaders::learnFromLook(Reader id, State &reader)
{
    reader.mostReads = std::max(reader.mostReads, reader.readsInLook);
    reader.channel = reader.channel || reader.longestRow > 1;
    if (reader.askedFormatsAfterText)
        ++reader.looksWithFormatsAfterText;
    if (++reader.looksLearned < looksToLearn)
        return;
    reader.reads = reader.mostReads;
    reader.formatsAfterText = reader.looksWithFormatsAfterText == looksToLearn;
    if (reader.formatsAfterText)
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id))
                           << "asks for the formats after the text";
    if (reader.reads == 0)
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "asks for the formats only";
    else
        qCDebug(lcReaders).nospace()
            << "reader " << qUtf8Printable(name(id)) << " reads the text " << *reader.reads
            << (reader.reads == 1 ? " time" : " times") << " a change";
}

void ClipboardReaders::read(Reader id, State &reader, Format format, Time now)
{
    // A reader takes the text in one format or several; reading a format again after asking
    // something else is a check. Reads of one format with nothing else asked between come
    // from as many readers behind one channel: a compositor reads once for each of its
    // programs that reads the change.
    if (reader.readsInLook == 0 && reader.opening && reader.opening->first == Request::Formats)
        reader.textDelay = std::max(now - reader.lastLook, reader.textDelay * 3 / 4);
    reader.readsInRow =
        reader.readsInRow > 0 && reader.rowFormat == format ? reader.readsInRow + 1 : 1;
    reader.rowFormat = format;
    reader.longestRow = std::max(reader.longestRow, reader.readsInRow);
    reader.readsInLook = std::max(
        {reader.readsInLook, reader.readsInRow, reader.formatsRead.contains(format) ? 2 : 1});
    reader.formatsRead.append(format);
    reader.lastRead = now;
    reader.readDelay = std::max(now - m_lastClaimAt, reader.readDelay * 3 / 4);

    if (reader.reads == 0) {
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "reads the text now";
        reader.reads.reset(); // learn again what it does
        reader.looksLearned = 0;
        reader.mostReads = 0;
        reader.looksWithFormatsAfterText = 0;
    }
    updateServed(reader);
}

// Whether the reader has the link: it read the text as often as it does, and a reader that
// asks for the formats after the text has asked for them, as it may take the text only
// then (Diodon).
void ClipboardReaders::updateServed(State &reader)
{
    const bool lookDone = !reader.formatsAfterText || reader.askedFormatsAfterText;
    // One still being learned may check what it read, unless it polls, and reads as often as
    // it did before.
    if (!reader.reads)
        reader.readDone = lookDone && (reader.readsInLook >= std::max(2, reader.mostReads) ||
                                       (reader.period && reader.readsInLook == 1));
    else
        reader.readDone = reader.readDone || (lookDone && reader.readsInLook >= *reader.reads);
    reader.served = reader.readDone && (!reader.keeps || reader.tookOver);
}

// A read of the link before the current one: when it reads a format again, it checks the
// text, and we went on too early.
void ClipboardReaders::lateRead(Reader id, State &reader, Format format)
{
    if (!reader.formatsReadBefore.contains(format)) {
        reader.formatsReadBefore.append(format);
        return;
    }
    if (!reader.reads) {
        reader.mostReads = std::max(reader.mostReads, 2);
    } else if (reader.reads == 1) {
        reader.reads = 2;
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
    const bool readLink = reader && lookedAtLink(*reader) && reader->readsInLook > 0;
    const bool readBefore = reader && !reader->formatsReadBefore.isEmpty();
    if (offer == Offer::Link || (offer == Offer::Unknown && readLink)) {
        // It keeps what it read, and offers it to everybody now.
        if (reader) {
            reader->tookOver = true;
            if (!std::exchange(reader->keeps, true))
                qCDebug(lcReaders) << "reader" << qUtf8Printable(name(by))
                                   << "takes the clipboard over after its read";
            if (readLink)
                learnKeepDelay(*reader, m_takenAt - reader->lastRead);
            updateServed(*reader);
        }
        for (State &other : m_readers)
            other.cutShort = &other != reader && !other.readDone;
        // The others that watch each change read the keeper's copy of it, as a change of its
        // own, whether or not they read ours (a busy one may not even have looked at ours):
        // CopyQ drops what it read when the clipboard changes again before it stored it.
        // A reader starved of time is given as many times longer.
        Time copyReadWithin{0};
        for (auto other = m_readers.cbegin(); other != m_readers.cend(); ++other) {
            const bool watches = !other->presence.left() && !other->presence.away &&
                                 !other->period && readsText(*other) && other->firstLook >= 0ms;
            if (other.key() != by && watches) {
                m_copyReaders.append(other.key());
                copyReadWithin = std::max(
                    {copyReadWithin, readCopyWithin, 4 * other->delay, 2 * other->readDelay});
            }
        }
        // So do the readers behind the keeper's own channel (a watcher beside clipman, both
        // behind the compositor, which asks the keeper now): each read through the channel
        // must end before the clipboard changes again.
        if (reader && !reader->presence.left() && reader->channel) {
            m_copyReaders.append(by);
            copyReadWithin = std::max(
                {copyReadWithin, channelReadWithin, 4 * reader->delay, 2 * reader->readDelay});
        }
        m_copyReadUntil = std::min(m_takenAt + std::min<Time>(copyReadWithin, patience),
                                   m_claimedAt + longestHold);
        return;
    }
    if (offer == Offer::EarlierLink || (offer == Offer::Unknown && readBefore)) {
        // Its copy of a link before replaced the current one: it keeps, only slower than
        // we waited for.
        if (reader) {
            if (!std::exchange(reader->keeps, true))
                qCDebug(lcReaders) << "reader" << qUtf8Printable(name(by))
                                   << "takes the clipboard over after its read, late";
            reader->keepMisses = 0;
            if (reader->lastReadBefore >= 0ms)
                learnKeepDelay(*reader, m_takenAt - reader->lastReadBefore);
        }
        m_reclaiming = inBatch && waited && m_reclaims < mostReclaims;
    }
}

bool ClipboardReaders::readsText(const State &reader) const
{
    return !reader.reads || *reader.reads > 0;
}

bool ClipboardReaders::knowsReaderOfText() const
{
    return std::any_of(m_readers.cbegin(), m_readers.cend(), [this](const State &reader) {
        return !reader.presence.left() && readsText(reader);
    });
}

bool ClipboardReaders::expectsReaders() const
{
    return m_probeArmed || knowsReaderOfText();
}

void ClipboardReaders::learnKeepDelay(State &reader, Time delay)
{
    // The longest of late, fading slowly: a keeper starved once is likely to be again.
    reader.keepDelay = std::max(delay, reader.keepDelay * 3 / 4);
}

void ClipboardReaders::rememberPeriod(State &reader, Time period)
{
    reader.recentPeriods.append(period);
    if (reader.recentPeriods.size() > periodsRemembered)
        reader.recentPeriods.removeFirst();
}

// How long after its last look a poller's next one may come at the latest.
ClipboardReaders::Time ClipboardReaders::pollPeriod(const State &reader)
{
    Time longest = *reader.period;
    for (const Time period : reader.recentPeriods)
        longest = std::max(longest, period);
    return std::min(longest, longestPeriod);
}

std::optional<ClipboardReaders::Time> ClipboardReaders::deadline(const State &reader) const
{
    if (reader.presence.left() || reader.served || !readsText(reader))
        return std::nullopt;
    if (reader.presence.away) {
        // The process that looked at the link cannot check it any more.
        if (lookedAtLink(reader))
            return std::nullopt;
        if (!reader.presence.comesBack)
            return m_claimedAt + std::max<Time>(returnWithin, 2 * reader.delay);
    }
    if (!reader.reads) {
        // Still learning what it does with a change; one that read the text before is
        // expected to look again.
        if (!lookedAtLink(reader))
            return reader.mostReads > 0 ? std::optional(m_claimedAt + patience) : std::nullopt;
        if (reader.readsInLook == 0)
            return reader.lastLook + std::max<Time>(firstReadWithin, 2 * reader.textDelay);
        // A keeper takes the clipboard over a while after its read.
        return reader.lastRead +
               (reader.keeps ? std::max<Time>(patience, 2 * reader.keepDelay) : checkWithin);
    }
    if (reader.period) {
        // Its next look, counted on from its last with its latest period: it went on looking
        // while another program held the clipboard.
        const Time latest = std::min<Time>(*reader.period, longestPeriod);
        Time next = reader.lastLook + latest;
        if (next < m_claimedAt)
            next += (m_claimedAt - next) / latest * latest + latest;
        const Time period = pollPeriod(reader);
        return next - latest + period + pollMargin(period);
    }
    const Time until = m_claimedAt + std::max<Time>(patience, 2 * reader.delay);
    if (!lookedAtLink(reader))
        return until;
    Time afterItsRequests =
        std::max(until, std::min(reader.lastHeard + patience, m_claimedAt + 2 * patience));
    // It asked for the formats, and asks for the text as long after them as lately.
    if (reader.readsInLook == 0 && reader.textDelay > 0ms)
        afterItsRequests = std::max(afterItsRequests, reader.lastLook + 2 * reader.textDelay);
    // A keeper that read the link takes it over about as long after its read as lately.
    if (reader.keeps && reader.readDone)
        return std::max(afterItsRequests, reader.lastRead + 2 * reader.keepDelay);
    return afterItsRequests;
}

std::optional<ClipboardReaders::Time> ClipboardReaders::renewal(const State &reader) const
{
    if (reader.presence.left() || !reader.presence.away || reader.period || lookedAtLink(reader) ||
        m_renewals >= mostRenewals)
        return std::nullopt;
    return m_lastClaimAt + renewEvery;
}

std::optional<ClipboardReaders::Time> ClipboardReaders::discovery(const State &reader) const
{
    if (!m_discoveryFrom || reader.presence.left() || reader.period || !readsText(reader) ||
        reader.firstLook < 0ms)
        return std::nullopt;
    if (reader.firstLook < *m_discoveryFrom || reader.firstLook >= *m_discoveryFrom + discoverFor)
        return std::nullopt;
    return reader.firstLook + discoverFor;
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
        // A keeper's late copy replaced the link: it is claimed again at once.
        const Time until = std::min(m_takenAt + renewEvery, m_claimedAt + longestHold);
        if (!m_reclaiming || until <= now)
            return std::nullopt;
        return Hold{until, {}, m_takenAt, true};
    }
    Hold hold{now, {}, {}};
    for (auto it = m_readers.cbegin(); it != m_readers.cend(); ++it) {
        std::optional<Time> until = deadline(it.value());
        if (const std::optional<Time> discovering = discovery(it.value()))
            until = std::max(until.value_or(*discovering), *discovering);
        if (until)
            until = std::min(*until, m_claimedAt + longestHold);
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
        const bool readsChanges = it->reads ? *it->reads > 0 : it->mostReads > 0;
        const Presence &presence = it->presence;
        const bool expected = !presence.left() || (presence.absence == Absence::Silent &&
                                                   presence.silentInBatch == m_batches);
        if (expected && (readsChanges || it->period))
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
    return Profile{it->reads, it->period, it->presence.comesBack, it->keeps, it->channel};
}

ClipboardReaders::Absence ClipboardReaders::absence(Reader reader) const
{
    const auto it = m_readers.constFind(reader);
    return it == m_readers.cend() ? Absence::None : it->presence.absence;
}
