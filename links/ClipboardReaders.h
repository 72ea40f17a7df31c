#pragma once

#include <QHash>
#include <QList>

#include <chrono>
#include <optional>

// What the programs that read the clipboard from us do, learned from their requests, and
// how long each link put on the clipboard must therefore stay there.
//
// On X11 the clipboard holds only our claim to it: a reader fetches the text from us some
// time after the claim, and a link replaced before then never reaches it. Readers differ:
// - a watcher (a clipboard history) looks right after each change: it asks for the
//   formats, reads the text and may read it again to check that it did not change
//   meanwhile;
// - a bridge (a Wayland compositor offering our clipboard to Wayland programs) asks for the
//   formats of every change and reads the text only when one of its programs does;
// - a poller (a download manager, some histories) looks every so often, changed or not.
// Each claim is held until every reader that reads the text has read it (and checked it,
// if it checks), a poller until its next look, and no reader holds it past its deadline.
//
// Requests, claims and times come in; what the current claim waits for comes out. Readers
// are clients of the window system; a text's format is any number naming it.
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
    };

    // A batch of links begins: when no reader of the text is known, its first claim waits
    // a moment for one.
    void startBatch();
    void claimed(Time now);
    void requested(Reader reader, Request what, Format format, Time now);
    void gone(Reader reader);
    // Another program took the clipboard: readers' silence says nothing until we claim it
    // again.
    void released();

    // What the current claim still waits for; nothing once it may be replaced.
    std::optional<Hold> hold(Time now) const;

    // Whether a reader of the text is known or looked for: the claim should then carry its
    // own time stamp, which readers compare to see a change.
    bool expectsReaders() const;

    // What was learned of a reader, for tests and diagnostics.
    struct Profile
    {
        std::optional<int> reads;   // text reads a change takes: 0 (formats only), 1, or 2
        std::optional<Time> period; // how often it looks, when it polls
    };
    std::optional<Profile> profile(Reader reader) const;

private:
    struct State
    {
        // Learned.
        bool asksFormats = false;
        std::optional<int> reads;
        int looksLearned = 0; // looks seen while learning its reads...
        int mostReads = 0;    // ... and the most reads in one of them
        std::optional<Time> period;
        Time delay{0}; // how soon after the last claim it looked
        int misses = 0;
        // Seen.
        Time lastHeard{0};
        Time lastLook{0};
        Time lastRead{0};
        bool lookedAtClaim = false;
        int readsInLook = 0;
        bool served = false;
        QList<Format> formatsRead;
        QList<Format> formatsReadBefore; // in its look at the previous claim
    };

    void beginLook(Reader id, State &reader, Time now);
    void learnFromLook(Reader id, State &reader);
    void read(Reader id, State &reader, Format format, Time now);
    // Learns from the claim that ends; false when the reader is taken to be gone.
    bool conclude(Reader id, State &reader, Time now);
    std::optional<Time> deadline(const State &reader) const;
    bool readsText(const State &reader) const;
    bool knowsReaderOfText() const;

    QHash<Reader, State> m_readers;
    Time m_claimedAt{0};
    bool m_claimed = false;
    bool m_owner = false;
    bool m_probeArmed = false;
    std::optional<Time> m_probeUntil;
};
