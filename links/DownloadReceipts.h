#pragma once

#include "DownloadOutcome.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the download manager did with each line's link: the latest word of the latest time
// the line was handed to it. A finished download (downloaded, failed, removed, or handed
// over to a manager that tells no more) stays so
// until the line is handed again, whatever late answers about it say.
class DownloadReceipts
{
public:
    using State = DownloadOutcome::State;

    // The line's link goes to the manager (again): what it did before is over.
    void handed(int line);
    void record(int line, const DownloadOutcome &outcome);
    void clear();

    // Nothing for a line never handed.
    std::optional<DownloadOutcome> outcomeOf(int line) const;
    // Failed, or never got: such a line is marked, and handed again with the missed ones.
    bool isMissed(int line) const;
    // Handed, and its download not yet finished.
    bool isPending(int line) const;
    bool isDownloaded(int line) const;
    QList<int> missedLines() const; // in the list's order

private:
    // A line costs a few bytes; the manager's messages, few and repeated, are kept once.
    struct Line
    {
        bool handed = false;
        State state = State::Sending;
        quint32 message = 0; // into m_messages; 0 is none
    };
    const Line *lineAt(int line) const;

    std::vector<Line> m_lines;
    QStringList m_messages{QString()};
    QHash<QString, quint32> m_messageIndex;
};

// The line's part of its tooltip and description, in plain text: "aria2: скачано".
QString describeDownload(const QString &manager, const DownloadOutcome &outcome);
// The manager's part of the summary of these lines: "aria2: скачано 38, ошибок 2"; empty
// when none of them was handed to it.
QString summarizeDownloads(const DownloadReceipts &receipts, const QList<int> &lines,
                           const QString &manager);
// Said once in the summary when the manager also took the links from the clipboard itself.
QString handedTwiceNote(const QString &manager);
// The one message for the lines among these that the manager never got, and why; empty
// when it got them all.
QString notSentMessage(const DownloadReceipts &receipts, const QList<int> &lines,
                       const QString &manager);
