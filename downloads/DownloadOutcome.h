#pragma once

#include <QString>

// What a download manager did with one link handed to it, as far as it told.
struct DownloadOutcome
{
    enum class State : quint8 {
        Sending,     // handed over, no answer yet
        Queued,      // waiting in the manager's queue
        Downloading, // its file is coming
        Paused,
        Downloaded,
        Failed,  // the manager gave up on it; message holds its own words
        Removed, // removed in the manager by its user
        NotSent, // the manager never got it; message says why
        // The manager took it and tells nothing more of it (uGet answers only that).
        HandedOver,
    };
    State state = State::Sending;
    QString message;

    friend bool operator==(const DownloadOutcome &, const DownloadOutcome &) = default;
};
