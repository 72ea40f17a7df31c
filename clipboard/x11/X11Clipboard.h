#pragma once

#include "SelectionRequests.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QSocketNotifier;
class QString;
struct xcb_connection_t;

// The clipboard on X11, where it holds only our claim to the text: each reader fetches the
// text from us a little after it notices the claim. Qt owns the selection and answers the
// readers; this watches, beside Qt, who asks what, whether the text reached them, and who
// takes the clipboard from us with what.
//
// A reader is a program, named by its executable: some readers ask from a new window
// each time, from more than one connection, or from a new process for every change.
class X11Clipboard : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // The X server's connection, where the application runs on X11.
    static xcb_connection_t *connection();

    X11Clipboard(xcb_connection_t *connection, QObject *parent);
    ~X11Clipboard() override;

    // Qt was given this text for the clipboard.
    void setOffered(QMimeData *data);
    // Replaces the text Qt offers without a new claim; false when Qt no longer offers ours.
    bool replaceText(const QString &text);
    // Claims the clipboard again for the text offered now.
    void claimReplaced();

    // See TClipboard.
    QString program(quint32 reader) const { return m_programs.key(reader); }
    bool seesRequests() const { return m_clipboardAtom != 0; }
    bool offersText() const { return !m_offered.isNull(); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    using Target = SelectionTarget;

signals:
    // A reader's window sent a selection request; Qt answers it once the slots return.
    void selectionRequest(quint32 reader, X11Clipboard::Target target, quint32 atom);
    // The X server told that the text was written into the reader's property.
    void propertyWritten(quint32 reader, const QString &text);
    // The reader's last window was destroyed and its process ended.
    void readerEnded(quint32 reader);
    // Another program owns the clipboard now (0 when the X server cannot tell which)...
    void ownerChanged(quint32 program);
    // ... and converted it to this UTF-8 text; null for none, or none in time.
    void ownerConverted(const QString &text);

private:
    quint32 readerOf(quint32 window);
    quint32 newOwner();
    void askOffer(quint32 time);
    void receiveOffer(quint32 property);
    void tellOffer(const QString &text);
    void dropOffer();
    qint64 processOf(quint32 window) const;
    QString programOf(quint32 window, qint64 process) const;
    void watch(quint32 window, quint32 reader);
    void onDestroyed(quint32 window);
    void awaitEnd(quint32 reader, qint64 process);
    bool hasWindows(quint32 reader) const;

    xcb_connection_t *m_connection = nullptr;
    quint32 m_resourceMask = 0;
    quint32 m_ownResources = 0;
    bool m_seesPrograms = false;              // the X server tells which process a client is
    QHash<QString, quint32> m_programs;       // each program that asked, and its reader
    QHash<quint32, quint32> m_readerWindows;  // each window that asked, and its reader
    QHash<quint32, qint64> m_windowProcesses; // ... and its client's process, when known
    // A reader's process whose windows are all gone, awaited to end: one watch for each,
    // however many windows it asked from.
    QHash<std::pair<quint32, qint64>, QSocketNotifier *> m_processWatches;
    SelectionRequests m_requests; // what each reader's requests ask for
    struct Write
    {
        quint32 reader;
        QString text;
    };
    QHash<std::pair<quint32, quint32>, Write> m_writes; // by the window and property written
    quint32 m_owner = 0; // the window through which Qt owns the clipboard
    QPointer<QMimeData> m_offered;
    bool m_takenOver = false; // another program took the clipboard since our last claim
    quint32 m_clipboardAtom = 0;
    QList<quint32> m_textAtoms; // the formats Qt offers the text in
    // What the program that took the clipboard over offers, asked for through a window of
    // our own, with the time of its claim.
    quint32 m_offerWindow = 0;
    quint32 m_offerProperty = 0;
    quint32 m_incrAtom = 0;
    quint32 m_offerAskedWith = 0;
    QTimer m_offerTimeout;
};
