#pragma once

#include "DownloadOutcome.h"

#include <QString>

// What the program gives KGet and makes of what KGet tells: functions of their input alone.

// KGet's Job::Status, as transfer.status() answers it.
enum class KGetStatus : int {
    Running = 0,
    Delayed = 1, // waiting to be tried again
    Stopped = 2, // also each transfer that waits for its turn
    Aborted = 3, // ended with an error; statusText() says which
    Finished = 4,
    FinishedKeepAlive = 5,
    Moving = 6, // its file goes to another folder
};

// A transfer's outcome from its status() and statusText(). Only a finished transfer is
// downloaded: KGet reports a file the server does not have as running, for ever.
DownloadOutcome outcomeOfKGetStatus(int status, const QString &statusText);

// The link as the source of addTransfer: a URI as a drag gives it, with each ";"
// percent-encoded, as KGet splits its source there into several. Empty for a link that is
// no valid URL.
QString kgetSource(const QString &link);

// A folder as addTransfer's destination: KGet takes a path without a final "/" as that of a
// file, and saves into the folder above.
QString kgetDestination(const QString &folder);
