#pragma once

#include "ClipboardReaders.h"
#include "TClipboard.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

class QString;

// Puts links on the clipboard, keeping each there until the programs that read the
// clipboard have it, and answering the window system meanwhile. It watches the readers for
// the program's whole life, so that those that look at the clipboard between batches are
// known to the next one. When nobody reads, nothing waits, and the window is repainted at
// the display's rate rather than once per link.
class LinkDelivery : public QObject
{
    Q_OBJECT

public:
    explicit LinkDelivery(QObject *parent = nullptr);

    void startBatch();
    // The last link of the batch is on the clipboard for all to see.
    void endBatch();
    // Puts the link on the clipboard and returns once its readers have it, or stop() was
    // called. Throws EClipboardError when the window system refused to put it there: that
    // is checked for the first link of a batch and its last, and wherever a link is held.
    void deliver(const QString &link, bool lastOfBatch = false);
    // Lets the link that is held go at once.
    void stop();

signals:
    // The link just put on the clipboard is held for its readers.
    void holding();

private:
    void onRequest(quint32 reader, TClipboard::Request what, quint32 format);
    void reconsider();
    void keepResponsive();
    void confirmClaim();
    ClipboardReaders::Time now() const;

    TClipboard m_clipboard;
    ClipboardReaders m_readers;
    QEventLoop m_holding;
    QEventLoop m_awaitingClaim;
    bool m_firstOfBatch = false;
    bool m_stopped = false;
    QTimer m_release;
    QElapsedTimer m_clock;
    QElapsedTimer m_sinceEvents;
};
