#include "ClipboardReaders.h"

#include <QLoggingCategory>

#include <algorithm>

using namespace std::chrono_literals;

// QT_LOGGING_RULES=vantrel.readers.debug=true tells what is learned of each reader.
Q_LOGGING_CATEGORY(lcReaders, "vantrel.readers", QtInfoMsg)

namespace {
// With no reader of the text known, the first claim of a batch waits this long for one:
// a watcher asks within a few milliseconds of a change (15 ms on a busy machine).
constexpr auto probeFor = 100ms;
// A reader new to us that asked for the formats reads the text this soon, if it reads it.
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
// Requests of a reader further apart than this are separate looks at the clipboard.
constexpr auto lookGap = 150ms;
// A reader that let this many claims in a row go by without reading them as it used to
// is taken to do less (or, when it did not look at all, to be gone)...
constexpr int missesToRelearn = 3;
// ... and a poller silent for this many periods is gone.
constexpr int silentPeriods = 4;

// How late a poller's next look may be.
ClipboardReaders::Time pollMargin(ClipboardReaders::Time period)
{
    return std::max<ClipboardReaders::Time>(200ms, period / 4);
}

QString name(ClipboardReaders::Reader reader)
{
    return u"0x"_qs + QString::number(reader, 16);
}
} // namespace

void ClipboardReaders::startBatch()
{
    m_probeArmed = true;
}

void ClipboardReaders::claimed(Time now)
{
    if (!m_owner) {
        // Nobody could ask us while another program held the clipboard.
        for (State &reader : m_readers)
            reader.lastHeard = now;
        m_owner = true;
    }
    for (auto it = m_readers.begin(); it != m_readers.end();) {
        if (conclude(it.key(), it.value(), now)) {
            ++it;
        } else {
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(it.key())) << "left";
            it = m_readers.erase(it);
        }
    }
    m_claimed = true;
    m_claimedAt = now;
    m_probeUntil.reset();
    if (m_probeArmed && !knowsReaderOfText())
        m_probeUntil = now + probeFor;
    m_probeArmed = false;
}

bool ClipboardReaders::conclude(Reader id, State &reader, Time now)
{
    if (!m_claimed)
        return true;
    if (!reader.reads) {
        if (reader.lookedAtClaim)
            learnFromLook(id, reader);
    } else if (*reader.reads > 0) {
        reader.misses = reader.served ? 0 : reader.misses + 1;
        if (reader.misses >= missesToRelearn) {
            if (!reader.lookedAtClaim)
                return false;
            reader.reads = reader.readsInLook;
            reader.misses = 0;
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "now reads"
                               << *reader.reads << "a change";
        }
    }
    if (reader.period && now - reader.lastHeard > silentPeriods * *reader.period)
        return false;

    reader.formatsReadBefore = std::exchange(reader.formatsRead, {});
    reader.lookedAtClaim = false;
    reader.readsInLook = 0;
    reader.served = false;
    return true;
}

void ClipboardReaders::requested(Reader id, Request what, Format format, Time now)
{
    auto it = m_readers.find(id);
    if (it == m_readers.end()) {
        it = m_readers.insert(id, State{});
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "joined";
    }
    State &reader = it.value();
    reader.lastHeard = now;

    switch (what) {
    case Request::Formats:
        reader.asksFormats = true;
        beginLook(id, reader, now);
        break;
    case Request::Other:
        break;
    case Request::Text:
        if (!reader.asksFormats) {
            if (!reader.lookedAtClaim || now - reader.lastRead > lookGap)
                beginLook(id, reader, now);
            read(id, reader, format, now);
        } else if (reader.lookedAtClaim) {
            read(id, reader, format, now);
        } else if (reader.reads == 1 && reader.formatsReadBefore.contains(format)) {
            // It checks the text it read before this claim: it takes a check, and we
            // went on too early.
            reader.reads = 2;
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id))
                               << "reads the text 2 times a change";
        }
        break;
    }
}

void ClipboardReaders::beginLook(Reader id, State &reader, Time now)
{
    if (reader.lookedAtClaim && !reader.reads)
        learnFromLook(id, reader);
    // Looks that come in a burst are a backlog of changes it was told of, not polls.
    if (reader.lookedAtClaim && now - reader.lastLook >= lookGap) {
        // It looks again at a clipboard that did not change: it polls.
        const Time period = now - reader.lastLook;
        if (!reader.period || period > *reader.period * 5 / 4 || period < *reader.period * 3 / 4)
            qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "polls every"
                               << period.count() << "ms";
        reader.period = period;
    } else if (m_claimed) {
        reader.delay = now - m_claimedAt;
    }
    reader.lookedAtClaim = true;
    reader.lastLook = now;
    reader.readsInLook = 0;
    reader.formatsRead.clear();
}

void ClipboardReaders::learnFromLook(Reader id, State &reader)
{
    reader.mostReads = std::max(reader.mostReads, reader.readsInLook);
    if (++reader.looksLearned < looksToLearn)
        return;
    reader.reads = reader.mostReads;
    if (reader.reads == 0)
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "asks for the formats only";
    else
        qCDebug(lcReaders).nospace()
            << "reader " << qUtf8Printable(name(id)) << " reads the text " << *reader.reads
            << (reader.reads == 1 ? " time" : " times") << " a change";
}

void ClipboardReaders::read(Reader id, State &reader, Format format, Time now)
{
    // A reader takes the text in one format or several; reading a format again is a check.
    if (reader.formatsRead.contains(format))
        reader.readsInLook = 2;
    else
        reader.readsInLook = std::max(reader.readsInLook, 1);
    reader.formatsRead.append(format);
    reader.lastRead = now;

    if (reader.reads == 0) {
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "reads the text now";
        reader.reads.reset(); // learn again what it does
        reader.looksLearned = 0;
        reader.mostReads = 0;
    }
    if (!reader.reads)
        reader.served = reader.readsInLook == 2;
    else
        reader.served = reader.served || reader.readsInLook >= *reader.reads;
}

void ClipboardReaders::gone(Reader id)
{
    if (m_readers.remove(id))
        qCDebug(lcReaders) << "reader" << qUtf8Printable(name(id)) << "left";
}

void ClipboardReaders::released()
{
    m_owner = false;
}

bool ClipboardReaders::readsText(const State &reader) const
{
    return !reader.reads || *reader.reads > 0;
}

bool ClipboardReaders::knowsReaderOfText() const
{
    return std::any_of(m_readers.cbegin(), m_readers.cend(),
                       [this](const State &reader) { return readsText(reader); });
}

bool ClipboardReaders::expectsReaders() const
{
    return m_probeArmed || knowsReaderOfText();
}

std::optional<ClipboardReaders::Time> ClipboardReaders::deadline(const State &reader) const
{
    if (reader.served || !readsText(reader))
        return std::nullopt;
    if (!reader.reads) {
        // Still learning what it does with a change; one that read the text before is
        // expected to look again.
        if (!reader.lookedAtClaim)
            return reader.mostReads > 0 ? std::optional(m_claimedAt + patience) : std::nullopt;
        if (reader.readsInLook == 0)
            return reader.lastLook + firstReadWithin;
        return reader.lastRead + checkWithin;
    }
    if (reader.period) {
        // Its next look, counted on from its last: it went on looking while another program
        // held the clipboard.
        Time next = reader.lastLook + *reader.period;
        if (next < m_claimedAt)
            next += (m_claimedAt - next) / *reader.period * *reader.period + *reader.period;
        return next + pollMargin(*reader.period);
    }
    const Time until = m_claimedAt + std::max<Time>(patience, 2 * reader.delay);
    if (!reader.lookedAtClaim)
        return until;
    return std::max(until, std::min(reader.lastHeard + patience, m_claimedAt + 2 * patience));
}

std::optional<ClipboardReaders::Hold> ClipboardReaders::hold(Time now) const
{
    if (!m_claimed)
        return std::nullopt;
    Hold hold{now, {}};
    for (auto it = m_readers.cbegin(); it != m_readers.cend(); ++it) {
        const std::optional<Time> until = deadline(it.value());
        if (!until || *until <= now)
            continue;
        hold.readers.append(it.key());
        hold.until = std::max(hold.until, *until);
    }
    std::sort(hold.readers.begin(), hold.readers.end());
    const bool probing = m_probeUntil && *m_probeUntil > now && !knowsReaderOfText();
    if (probing)
        hold.until = std::max(hold.until, *m_probeUntil);
    if (hold.readers.isEmpty() && !probing)
        return std::nullopt;
    return hold;
}

std::optional<ClipboardReaders::Profile> ClipboardReaders::profile(Reader reader) const
{
    const auto it = m_readers.constFind(reader);
    if (it == m_readers.cend())
        return std::nullopt;
    return Profile{it->reads, it->period};
}
