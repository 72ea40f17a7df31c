#pragma once

#include "WaylandClipboard.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QString;
struct xcb_connection_t;

// The system clipboard, holding plain text. On X11 the clipboard holds only our claim to
// it: each reader fetches the text from us a little after it notices the claim, and
// requested() tells who asks what. On Wayland (see WaylandClipboard) each read is seen,
// but not who reads; elsewhere the text is simply handed to the platform.
//
// A reader is a program, named by its executable: some readers ask from a new window
// each time, from more than one connection, or from a new process for every change.
class TClipboard : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit TClipboard(QObject *parent = nullptr);
    ~TClipboard() override;

    void SetAsText(const QString &text);

    // The same, without the round trips of QClipboard's claim, which waits for the X
    // server's time and for its confirmation: a batch of 9999 links with nobody reading
    // takes about 1.1 s that way and 0.3 s this way (bench/bench_batch). The text Qt offers
    // since the last SetAsText is replaced (on Wayland the text of the data control
    // selection, where there is one); the clipboard is claimed again through Qt's
    // window by ClaimReplaced(). Qt keeps answering with that claim's time stamp, so use it
    // only while no reader of the text is known.
    void ReplaceText(const QString &text);
    // Claims the clipboard for the text replaced since the last claim, if any. Claims in
    // between would only replace each other, and each makes a Wayland compositor ask us
    // for the formats.
    void ClaimReplaced();

    // The program a reader is: its executable's path, its process's name when the path
    // cannot be read, "client 0x…" when the X server cannot tell; empty for WaylandReader.
    QString Program(quint32 reader) const { return m_programs.key(reader); }

    // Whether requests from readers can be seen here: on X11, and on Wayland as reads of
    // WaylandReader.
    bool SeesRequests() const { return m_clipboardAtom != 0 || m_wayland; }
    // Whether the text last set is still what the clipboard offers: nothing else of ours
    // replaced it, and no other program took the clipboard (X11 only).
    bool OffersText() const { return !m_offered.isNull(); }

    // On Wayland every read comes through the compositor, which gives no identity per
    // reader: all are reported as this one.
    static constexpr quint32 WaylandReader = 1;
    // Whether the window system took the last text as the clipboard's; it may refuse it
    // (Wayland) or answer later (Pending, then claimSettled()).
    using Claim = WaylandClipboard::Claim;
    Claim LastClaim() const { return m_wayland ? m_wayland->claim() : Claim::Taken; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // What a reader asks the clipboard's owner for: the formats on offer, the text in one
    // of them, or anything else (the claim's time, a format that is not on offer).
    enum class Request { Formats, Text, Other };
    Q_ENUM(Request)

signals:
    // A reader asked for something (the text in a format); Qt answers it as soon as the
    // connected slots return.
    void requested(quint32 reader, TClipboard::Request what, quint32 format);
    // The reader got this text in full: on X11 it was written into the reader's property,
    // on Wayland into the compositor's pipe (or, without data control, handed to Qt to write).
    void delivered(quint32 reader, const QString &text);
    // The last window through which the reader's program asked us was destroyed, and the
    // process behind it ended.
    void readerGone(quint32 reader);
    // Another program took the clipboard: on X11 the program is known (as a reader, 0 when
    // the X server cannot tell); on Wayland it is WaylandReader.
    void takenOver(quint32 program);
    // ... and offers this text: null when it offers none, or does not hand it over within a
    // moment. On X11 it is asked for, and told only while we have not claimed again.
    void offered(const QString &text);
    // The window system answered the last claim (see LastClaim()).
    void claimSettled();

private:
    void setUpWayland();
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
    bool hasWindows(quint32 reader) const;

    xcb_connection_t *m_connection = nullptr;
    quint32 m_resourceMask = 0;
    quint32 m_ownResources = 0;
    bool m_seesPrograms = false;              // the X server tells which process a client is
    QHash<QString, quint32> m_programs;       // each program that asked, and its reader
    QHash<quint32, quint32> m_readerWindows;  // each window that asked, and its reader
    QHash<quint32, qint64> m_windowProcesses; // ... and its client's process, when known
    QHash<quint32, quint32> m_lastAskedWith;  // each reader's latest time of a request
    struct Write
    {
        quint32 reader;
        QString text;
    };
    QHash<std::pair<quint32, quint32>, Write> m_writes; // by the window and property written
    quint32 m_owner = 0; // the window through which Qt owns the clipboard
    QPointer<QMimeData> m_offered;
    bool m_replaced = false;  // the text was replaced since the last claim
    bool m_takenOver = false; // another program took the clipboard since our last claim
    quint32 m_clipboardAtom = 0;
    quint32 m_targetsAtom = 0;
    QList<quint32> m_textAtoms; // the formats Qt offers the text in
    // What the program that took the clipboard over offers, asked for through a window of
    // our own, with the time of its claim.
    quint32 m_offerWindow = 0;
    quint32 m_offerProperty = 0;
    quint32 m_incrAtom = 0;
    quint32 m_offerAskedWith = 0;
    QTimer m_offerTimeout;

    WaylandClipboard *m_wayland = nullptr; // on Qt's Wayland platform
};
