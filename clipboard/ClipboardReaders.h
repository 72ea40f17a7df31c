#pragma once

#include <QHash>
#include <QList>

#include <chrono>
#include <optional>
#include <utility>

// What the programs that read the clipboard from us do, learned from their requests, and
// how long each link put on the clipboard must therefore stay there.
//
// On X11 the clipboard holds only our claim to it: a reader fetches the text from us some
// time after the claim, and a link replaced before then never reaches it. Readers differ:
// - a watcher (a clipboard history) looks right after each change: it asks for the
//   formats and reads the text, in either order, and may read it again to check that it
//   did not change meanwhile;
// - a bridge (a Wayland compositor offering our clipboard to Wayland programs) asks for the
//   formats of every change and reads the text only when one of its programs does;
// - a poller (a download manager, some histories) looks every so often, changed or not;
// - a reader may start a new process for every change, which notices the next change only
//   once it runs: a claim made before then goes by it unless it is made again;
// - a keeper (a history that keeps the clipboard's text alive after its owner exits) reads
//   each change and then takes the clipboard over with the same text: the next claim has
//   to wait for that, or the keeper's late copy replaces it;
// - a channel (a Wayland compositor) stands for several readers: each change is read as
//   many times as there are readers behind it;
// - a reader may read each change once for itself, a copy nobody else needs while we hold
//   the clipboard (mutter keeps one to offer once the clipboard's owner is gone).
// Each claim is held until every reader that reads the text has read it (and checked it,
// if it checks), a poller until its next look, and no reader holds it past its deadline.
//
// Requests, claims and times come in; what the current claim waits for comes out. A
// reader is a program, whatever its processes and connections; a text's format is any
// number naming it.
class ClipboardReaders
{
public:
    using Time = std::chrono::milliseconds; // since any fixed point
    using Reader = quint32;
    using Format = quint32;

    // The formats on offer, the text in one of them, or anything else (the claim's time).
    enum class Request { Formats, Text, Other };

    struct Hold
    {
        Time until;            // the claim is held until then at most
        QList<Reader> readers; // the readers it waits for; none while probing for one
        // When to claim the same text again, for a reader whose process has gone and whose
        // next one may not have seen the claim, or after a keeper's copy of an earlier link
        // replaced it.
        std::optional<Time> renewAt;
        // The link is no longer on the clipboard, but is to be claimed again at renewAt.
        bool reclaim = false;
    };

    // What a program that took the clipboard over offers: the current link, a link before
    // it, another text, or what is not known (X11 tells who took it, not what it offers).
    enum class Offer { Link, EarlierLink, Other, Unknown };

    // A batch of links begins: its first claim waits for a reader that asked for the formats
    // of what is on the clipboard to read its text, a moment for readers when none is known,
    // and the first of the program's life long enough for a poller to show itself.
    void startBatch();
    void claimed(Time now);
    // The text of the current claim was claimed again.
    void renewed(Time now);
    void requested(Reader reader, Request what, Format format, Time now);
    // The reader reads the text of each change once for itself: only its reads beyond that
    // one are waited for, as those of the readers behind it.
    void readsForItself(Reader reader);
    // The reader's processes are gone; it may come back with a new one.
    void gone(Reader reader);
    // Another program took the clipboard: nothing of ours is left to hold, and readers'
    // silence says nothing until we claim it again.
    void released();
    // ... taken by this program. A claim that was held for readers is held a moment longer,
    // for what it offers:
    void takenOver(Reader by, Time now);
    // The program that took the clipboard over offers this. A reader that read the link
    // and then took the clipboard is a keeper; a keeper's copy of an earlier link makes the
    // current one be claimed again (while the batch goes on, and a few times at most); a
    // program that read nothing of ours is let be. Nothing when we claimed since.
    void offered(Offer offer, bool inBatch, Time now);

    // What the current claim still waits for; nothing once it may be replaced.
    std::optional<Hold> hold(Time now) const;

    // Whether a reader of the text is known or looked for: the claim should then carry its
    // own time stamp, which readers compare to see a change.
    bool expectsReaders() const;

    // The readers learned to read every change (watchers, pollers, keepers, a compositor's
    // channel with readers behind it), also while learned once it read one: each link is
    // theirs to take. One that asks only for the formats is none of them. A reader that fell
    // silent is still one for the rest of the batch in which it did, though it is no longer
    // waited for; from the next batch on it is not, until it reads again.
    QList<Reader> readersOfEachChange() const;

    // Why a reader is not waited for: it stopped answering while its program is still there
    // (a paused or starved history), or its processes are gone for good. Either way it is
    // waited for again once it asks us something.
    enum class Absence { None, Silent, Closed };
    Absence absence(Reader reader) const;

    // What was learned of a reader, for tests and diagnostics; nothing while it is taken to
    // have left.
    struct Profile
    {
        std::optional<int> reads;   // text reads a change takes: 0 (formats only) or more
        std::optional<Time> period; // how often it looks, when it polls
        bool comesBack = false;     // it starts a new process for changes
        bool keeps = false;         // it takes the clipboard over after reading a change
        bool channel = false;       // several readers read through it
    };
    std::optional<Profile> profile(Reader reader) const;

    // No hold lasts longer after its claim than this.
    static constexpr Time longestHold{10000};
    // A link is claimed again after a keeper's late copy of an earlier one at most this often.
    static constexpr int mostReclaims = 3;

private:
    using Opening = std::pair<Request, Format>;

    // What a reader was learned to do with a change, from its looks at the links before.
    struct Learned
    {
        std::optional<Opening> opening; // what it asks first about a change
        std::optional<int> reads;
        bool formatsAfterText = false; // it asks for the formats after it read the text
        int looksLearned = 0;          // looks seen while learning its reads...
        int mostReads = 0;             // ... and the most reads in one of them
        int looksWithFormatsAfterText = 0;
        bool readsForItself = false; // its first read of each change is its own copy
        int misses = 0;              // links in a row it did not read as it does
        bool channel = false;        // several readers read through it (reads in a row)
        Time firstLook{-1};          // none yet while negative
        Time delay{0};               // how soon after the last claim it looked
        Time readDelay{0};           // ... and read, at the latest lately
        Time textDelay{0};           // how long after the formats it asked for the text lately
        bool keeps = false;          // it takes the clipboard over after its read...
        int keepMisses = 0;          // ... but did not, for this many links in a row...
        Time keepDelay{0};           // ... and how long after its read it took it lately
        std::optional<Time> period;  // how often it polls, by its latest gap between looks
        QList<Time> recentPeriods;   // its latest gaps between looks, newest last

        bool readsText() const { return !reads || *reads > 0; }
        void learnKeepDelay(Time delay);
        // How long after its read a keeper's take-over may come at the latest.
        Time keeperWait() const;
        // How many times longer than its usual waits it is waited for: twice as long after
        // each link in a row that it did not read or keep in time, up to four times.
        int stretch() const;
        void learnTextDelay(Time delay);
        void rememberPeriod(Time period);
        // How long after its last look a poller's next one may come at the latest.
        Time pollPeriod() const;
    };

    // Whether the reader is there to be waited for.
    struct Presence
    {
        Time lastHeard{0}; // when it asked us something last
        bool away = false; // its processes are gone...
        int awaySince = 0; // ... since the claim of this link
        int returns = 0;   // ... and came back this often before
        Absence absence = Absence::None;
        int silentInBatch = 0;  // the batch in which it fell silent...
        bool stillAsks = false; // ... asking about changes still, but reading none of them

        bool left() const { return absence != Absence::None; }
        // It starts a new process for changes: it came back more than once. A history that
        // quits may ask once more from a process that ends a little later.
        bool comesBack() const;
        void leave(Absence why, int batch, bool asks);
        // It asked us something; one silent though it asks is back only once it reads.
        // Returns whether that showed for the first time that it comes back.
        bool heard(Time now, bool read);
    };

    // What the reader did about the current link: its latest look.
    struct Look
    {
        int lookedAt = -1; // the claim it looked at, counted over renewals too
        Time lastLook{0};
        Time lastRequest{0};
        Time lastRead{0};
        int readsInLook = 0;
        int readsInRow = 0; // of one format, with nothing else asked between: one a reader
        Format rowFormat = 0;
        int longestRow = 0;
        bool askedFormatsAfterText = false;
        bool served = false;      // it has the link: read it, and took it over if it keeps
        bool readDone = false;    // it read the link as often as it does
        bool tookOver = false;    // it took the clipboard over after its read
        bool cutShort = false;    // a keeper took the clipboard over before it was done
        bool ownCopyRead = false; // one that reads for itself took its copy of the claim
        QList<Format> formatsRead;
        // Of its look at the link before.
        Time lastReadBefore{-1}; // none while negative
        QList<Format> formatsReadBefore;
        bool ownCopyReadBefore = false;

        // Forgets what it asked in its latest look.
        void clear();
        // The link was replaced: what it read of it is the link before's.
        void conclude();
    };

    struct State
    {
        Learned learned;
        Presence presence;
        Look look;
    };

    bool lookedAtLink(const Look &look) const { return look.lookedAt >= m_linkClaim; }
    void beginLook(Learned &learned, Look &look, Time now) const;
    static void learnFromLook(Reader id, Learned &learned, const Look &look);
    void read(Reader id, Learned &learned, Look &look, Format format, Time now) const;
    static void updateServed(const Learned &learned, Look &look);
    static void lateRead(Reader id, Learned &learned, Look &look, Format format);
    // Learns from the link that is replaced; whether the reader is taken to have left, and why.
    Absence conclude(Reader id, Learned &learned, Look &look, const Presence &presence,
                     Time now) const;
    std::optional<Time> deadline(const State &reader) const;
    std::optional<Time> renewal(const State &reader) const;
    std::optional<Time> discovery(const State &reader) const;
    std::optional<Time> midLook(const State &reader) const;
    bool knowsReaderOfText() const;

    QHash<Reader, State> m_readers;
    int m_batches = 0;
    int m_claims = 0;      // claims so far, renewals too
    int m_linkClaim = -1;  // the claim that put the current link on
    Time m_claimedAt{0};   // of the current link
    Time m_lastClaimAt{0}; // of the current link or its latest renewal
    int m_renewals = 0;
    int m_reclaims = 0;        // of the current link, after a keeper's late copy
    bool m_reclaiming = false; // the current link is to be claimed again at once
    Time m_takenAt{0};         // when another program took the clipboard last...
    Time m_offeredAt{0};       // ... and what it offers was known
    // The take-over whose offer is not known yet, and the readers the link waited for.
    struct TakeOver
    {
        Reader by;
        QList<Reader> waitedFor;
    };
    std::optional<TakeOver> m_takeOver;
    // Readers yet to read the link from the keeper that took the clipboard over, and until
    // when they are waited for.
    QList<Reader> m_copyReaders;
    Time m_copyReadUntil{0};
    bool m_owner = false;
    bool m_probeArmed = false;
    std::optional<Time> m_probeUntil;
    // The first claim of the program's life that was probed: held until pollers showed.
    bool m_discovered = false;
    std::optional<Time> m_discoveryFrom;
};
