#pragma once

#include <QAbstractNativeEventFilter>
#include <QMimeData>
#include <QObject>
#include <QPointer>

class QString;
struct xcb_connection_t;

// The system clipboard, holding plain text. On X11 the clipboard holds only our claim to
// it: each reader fetches the text from us a little after it notices the claim, and
// requested() tells when one asks. Elsewhere the text is simply handed to the platform.
class TClipboard : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit TClipboard(QObject *parent = nullptr);

    void SetAsText(const QString &text);

    // The same, without waiting for the X server to confirm the claim (a round trip): the
    // text Qt offers since the last SetAsText is replaced, and the clipboard claimed again.
    // Qt keeps answering with that claim's time stamp, so use it only while nobody reads.
    void ReplaceText(const QString &text);

    // Whether requests from readers can be seen here (X11 only).
    bool SeesRequests() const { return m_clipboardAtom != 0; }

    // Makes the program a client of XWayland when it is started in a Wayland session
    // that offers one, so that its readers' requests can be seen there too. Call it
    // before the application object is made; an explicit QT_QPA_PLATFORM wins.
    static void PreferX11();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // What a reader asks the clipboard's owner for.
    enum class Request { Formats, Time, Contents };
    Q_ENUM(Request)

signals:
    // A reader asked for something; Qt answers it as soon as the connected slots return.
    void requested(TClipboard::Request what);

private:
    xcb_connection_t *m_connection = nullptr;
    quint32 m_owner = 0; // the window through which Qt owns the clipboard
    QPointer<QMimeData> m_offered;
    quint32 m_clipboardAtom = 0;
    quint32 m_targetsAtom = 0;
    quint32 m_timestampAtom = 0;
};
