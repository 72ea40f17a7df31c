#pragma once

#include "ClipboardReaders.h"
#include "TClipboard.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

// Puts links on the clipboard, keeping each there until the programs that read the
// clipboard have it, and answering the window system meanwhile. It watches the readers for
// the program's whole life, so that those that look at the clipboard between batches are
// known to the next one. When nobody reads, nothing waits, and the window is repainted at
// the display's rate rather than once per link.
class LinkDelivery : public QObject
{
    Q_OBJECT

public:
    // The longest link, in bytes of UTF-8, that every reader gets in one piece. On X11 Qt
    // sends a text longer than a request can hold in parts (INCR), whose first would count as
    // the whole; X servers take requests of 256 KiB, more with big requests. The few digits a
    // batch's names may gain stay well within it.
    static constexpr qsizetype MaxLinkBytes = 192 * 1024;

    explicit LinkDelivery(QObject *parent = nullptr);

    void startBatch();
    // The last link of the batch is on the clipboard for all to see.
    void endBatch();
    // Returns once the link before has reached its readers, or stop() was called, and puts
    // the link of the list's line on the clipboard. A link stays there until the next one, so only
    // a link that another follows is held. Throws EClipboardError when the window system refused to
    // put a link there: that is checked for the first link of a batch and its last, and wherever a
    // link is held.
    void deliver(const QString &link, int line, bool lastOfBatch = false);
    // Lets the link that is held go at once.
    void stop();

    // The program a reader is, as the clipboard tells it (see TClipboard::Program()).
    QString program(quint32 reader) const { return m_clipboard.Program(reader); }
    // Whether the reader is a channel whose every read of a link is one of the programs
    // behind it: not when a keeper reads through it, as the others then read its copy.
    bool readsForEach(quint32 reader) const;

signals:
    // The link before is held for its readers.
    void holding();
    // The reader took the link of the line in full.
    void took(quint32 reader, int line);
    // The line's link left the clipboard: these readers read every change and were to take
    // it. Readers that read every change and closed meanwhile are told of first.
    void replaced(int line, const QList<quint32> &expected);
    // The line's link is on the clipboard now, for these readers of every change to take.
    void awaited(int line, const QList<quint32> &expected);
    void readerClosed(quint32 reader);
    // The reader stopped answering, though its program is still there: it is no longer
    // waited for, but still expected for the rest of the batch.
    void readerSilent(quint32 reader);

private:
    void awaitReaders();
    void onRequest(quint32 reader, TClipboard::Request what, quint32 format);
    void onOffered(const QString &text);
    void onDelivered(quint32 reader, const QString &text);
    std::optional<int> recentLine(const QString &text) const;
    void reconsider();
    void renew(bool reclaim);
    void keepResponsive();
    void confirmClaim();
    ClipboardReaders::Time now() const;

    TClipboard m_clipboard;
    ClipboardReaders m_readers;
    QString m_link;
    int m_line = -1;
    // The latest links put on the clipboard and their lines, newest last: a reader may finish
    // reading one after the next was put there.
    QList<std::pair<QString, int>> m_recent;
    QList<quint32> m_expected;    // the readers of each change at the latest claim
    QList<quint32> m_silent;      // ... of those, the ones told of as silent
    QSet<quint32> m_programsSeen; // the readers whose program was looked at
    QEventLoop m_holding;
    QTimer m_wake; // at the end of a hold, or when the link is to be claimed again
    QEventLoop m_awaitingClaim;
    bool m_firstOfBatch = false;
    bool m_inBatch = false;
    bool m_lastLinkOut = false; // the batch's last link is on the clipboard
    bool m_stopped = false;
    QElapsedTimer m_clock;
    QElapsedTimer m_sinceEvents;
};
