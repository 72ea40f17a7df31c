#pragma once

#include "ClipboardReaders.h"
#include "wayland/WaylandClipboard.h"

#include <QObject>
#include <QString>

class X11Clipboard;
struct xcb_connection_t;

// The system clipboard, holding plain text, as the delivery of links sees it on every
// window system. On X11 (see X11Clipboard) requested() tells which program asks what; on
// Wayland (see WaylandClipboard) each read is seen, but not who reads; elsewhere the text
// is simply handed to the platform.
class TClipboard : public QObject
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
    QString Program(quint32 reader) const;

    // Whether requests from readers can be seen here: on X11, and on Wayland as reads of
    // WaylandReader.
    bool SeesRequests() const;
    // Whether the text last set is still what the clipboard offers: nothing else of ours
    // replaced it, and no other program took the clipboard (X11 only).
    bool OffersText() const;

    // On Wayland every read comes through the compositor, which gives no identity per
    // reader: all are reported as this one.
    static constexpr quint32 WaylandReader = 1;
    // Whether the window system took the last text as the clipboard's; it may refuse it
    // (Wayland) or answer later (Pending, then claimSettled()).
    using Claim = WaylandClipboard::Claim;
    Claim LastClaim() const { return m_wayland ? m_wayland->claim() : Claim::Taken; }

    // What a reader asks the clipboard's owner for: the formats on offer, the text in one
    // of them, or anything else (the claim's time, a format that is not on offer).
    using Request = ClipboardReaders::Request;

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
    void setUpX11(xcb_connection_t *connection);

    bool m_replaced = false;               // the text was replaced since the last claim
    X11Clipboard *m_x11 = nullptr;         // on X11
    WaylandClipboard *m_wayland = nullptr; // on Qt's Wayland platform
};
