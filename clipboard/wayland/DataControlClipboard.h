#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

// The clipboard set through wlroots' data control protocol, on a Wayland connection of our
// own. Unlike a client's own selection, which needs the serial of a recent input event and
// is refused once another program set a newer selection, a data control selection is always
// taken: this is how clipboard histories (wl-copy) set it too.
class DataControlClipboard : public QObject
{
    Q_OBJECT

public:
    // The clipboard, or nullptr when the compositor offers no data control (mutter).
    static DataControlClipboard *connectTo(QObject *parent);
    ~DataControlClipboard() override;

    void setText(const QString &text);
    // Replaces the text of our selection without claiming the clipboard again; false when
    // the selection is not ours.
    bool replaceText(const QString &text);
    // Claims the clipboard again for the text last set or replaced.
    void claimAgain();

    // Offered by our own selections only, to tell them from other programs' when the
    // compositor announces them.
    static constexpr char OwnMimeType[] = "application/x-vantrel-claim";

signals:
    // A program read the text, in this MIME type.
    void read(const QString &mimeType);
    // A program got this text in full (written to its pipe), whether or not it is still ours.
    void sent(const QString &text);
    // Another program took the clipboard from us: its text (cut at MaxOfferedTextBytes), or a
    // null string when it offers none or does not hand it over in time.
    void taken(const QString &text);

private:
    struct Source;
    struct Offer;

    explicit DataControlClipboard(wl_display *display, QObject *parent);
    bool bind();
    void dispatch();
    void readEvents();
    void flush();

    void send(Source &source, const char *mimeType, int fd);
    void cancel(Source &source);
    void announce(zwlr_data_control_offer_v1 *offer);
    void receiveTakenText(const Offer &offer, quint64 takeover);
    void settle(quint64 takeover, const QString &text);

    static const struct wl_registry_listener s_registryListener;
    static const struct zwlr_data_control_source_v1_listener s_sourceListener;
    static const struct zwlr_data_control_offer_v1_listener s_offerListener;
    static const struct zwlr_data_control_device_v1_listener s_deviceListener;

    wl_display *m_display;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    // Ours until the compositor cancels them; the last is the selection we set.
    std::vector<std::unique_ptr<Source>> m_sources;
    Source *m_current = nullptr;
    bool m_holding = false; // the selection is ours, as far as the compositor has told
    // Announced and not yet a selection, and the selection now.
    std::vector<std::unique_ptr<Offer>> m_offers;
    Offer *m_selection = nullptr;
    // The text of each take-over not yet told, in their order: the takers hand their texts
    // over at their own pace. The first is take-over number m_firstUntold.
    std::deque<std::optional<QString>> m_untold;
    quint64 m_firstUntold = 0;
};
