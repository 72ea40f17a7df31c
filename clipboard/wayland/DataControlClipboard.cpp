/*
 * Holds the clipboard over a Wayland connection of its own, through the wlr data control protocol.
 * connectTo() and bind() set up the connection; then a socket notifier drives dispatch(), and the
 * listeners pass events on to send(), cancel() and announce(). setText() makes a new source the
 * selection, and replaceText() changes the text of the current one with no request at all. When
 * another program takes the selection, its text is read through a pipe, and settle() reports
 * take-overs in the order they happened, whichever text arrives first.
 */
#include "DataControlClipboard.h"
#include "PipeTransfer.h"

#include "OfferedText.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcWayland)

namespace {
// The text is offered in the formats Qt offers it in.
constexpr const char *TextMimeTypes[] = {"text/plain;charset=utf-8", "text/plain"};
// How long another program that took the clipboard has to hand its text over.
constexpr int TakenTextTimeoutMs = 1000;
// How long a reader has to take the text; past it the rest is dropped.
constexpr int SendTimeoutMs = 1000;
} // namespace

// A text we offered. Its address is the listener's user data, so it lives in a unique_ptr, and it
// stays until the compositor cancels the source, even after a newer text was set.
struct DataControlClipboard::Source
{
    DataControlClipboard *clipboard;
    zwlr_data_control_source_v1 *source;
    QByteArray text;
};

// What some program offers, ourselves included. The formats arrive one by one after the offer is
// introduced and before it is announced as the selection.
struct DataControlClipboard::Offer
{
    zwlr_data_control_offer_v1 *offer;
    QByteArrayList mimeTypes;
};

const wl_registry_listener DataControlClipboard::s_registryListener = {
    .global =
        [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
            auto *self = static_cast<DataControlClipboard *>(data);
            // The first seat is taken, and later ones are ignored.
            if (!self->m_seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
                self->m_seat =
                    static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            } else if (!self->m_manager &&
                       std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
                // Version 1: we have no use for the primary selection of version 2.
                self->m_manager = static_cast<zwlr_data_control_manager_v1 *>(
                    wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
            }
        },
    .global_remove = [](void *, wl_registry *, uint32_t) {},
};

const zwlr_data_control_source_v1_listener DataControlClipboard::s_sourceListener = {
    .send =
        [](void *data, zwlr_data_control_source_v1 *, const char *mimeType, int32_t fd) {
            auto *source = static_cast<Source *>(data);
            source->clipboard->send(*source, mimeType, fd);
        },
    .cancelled =
        [](void *data, zwlr_data_control_source_v1 *) {
            auto *source = static_cast<Source *>(data);
            source->clipboard->cancel(*source);
        },
};

const zwlr_data_control_offer_v1_listener DataControlClipboard::s_offerListener = {
    .offer = [](void *data, zwlr_data_control_offer_v1 *,
                const char *mimeType) { static_cast<Offer *>(data)->mimeTypes.append(mimeType); },
};

const zwlr_data_control_device_v1_listener DataControlClipboard::s_deviceListener = {
    .data_offer =
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            auto *self = static_cast<DataControlClipboard *>(data);
            // The listener has to be attached at once, because the events naming the formats
            // follow directly. It gets the address of the Offer itself, which does not change when
            // m_offers grows.
            auto &added = self->m_offers.emplace_back(std::make_unique<Offer>(Offer{offer, {}}));
            zwlr_data_control_offer_v1_add_listener(offer, &s_offerListener, added.get());
        },
    .selection =
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            static_cast<DataControlClipboard *>(data)->announce(offer);
        },
    .finished =
        [](void *data, zwlr_data_control_device_v1 *) {
            qCWarning(lcWayland) << "the compositor ended our control of the clipboard";
            auto *self = static_cast<DataControlClipboard *>(data);
            // With m_device null, setText() no longer sets a selection and the destructor does not
            // destroy the device a second time.
            zwlr_data_control_device_v1_destroy(std::exchange(self->m_device, nullptr));
        },
    .primary_selection = nullptr,
};

DataControlClipboard *DataControlClipboard::connectTo(QObject *parent)
{
    wl_display *const display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    // Without a parent until bind() succeeds: on failure the unique_ptr destroys the object, which
    // also disconnects from the display.
    std::unique_ptr<DataControlClipboard> clipboard(new DataControlClipboard(display, nullptr));
    if (!clipboard->bind()) {
        qCDebug(lcWayland) << "the compositor offers no data control";
        return nullptr;
    }
    clipboard->setParent(parent);
    return clipboard.release();
}

DataControlClipboard::DataControlClipboard(wl_display *display, QObject *parent)
    : QObject(parent), m_display(display)
{}

DataControlClipboard::~DataControlClipboard()
{
    // Deleted by hand and first: as a child it would go only after this body, when the descriptor
    // it watches is already closed. The objects of the connection likewise have to go before the
    // display.
    delete m_notifier;
    for (const auto &source : m_sources)
        zwlr_data_control_source_v1_destroy(source->source);
    for (const auto &offer : m_offers)
        zwlr_data_control_offer_v1_destroy(offer->offer);
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    if (m_manager)
        zwlr_data_control_manager_v1_destroy(m_manager);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    // The destroy requests are merely buffered until they are flushed.
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

bool DataControlClipboard::bind()
{
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &s_registryListener, this);
    // The registry's globals arrive during this round trip, so after it a missing manager or seat
    // means that the compositor has none to offer.
    if (wl_display_roundtrip(m_display) < 0 || !m_manager || !m_seat)
        return false;
    m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
    zwlr_data_control_device_v1_add_listener(m_device, &s_deviceListener, this);
    flush();

    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DataControlClipboard::dispatch);
    return true;
}

void DataControlClipboard::dispatch()
{
    // Read first: the listeners may make requests of their own, which the flush then sends.
    readEvents();
    flush();
}

void DataControlClipboard::readEvents()
{
    // Reading may not begin while events are still queued, so these are dispatched until
    // prepare_read succeeds. With nothing on the socket the read returns without waiting, which
    // lets setText() call this at any time.
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    wl_display_read_events(m_display);
    wl_display_dispatch_pending(m_display);
    if (const int error = wl_display_get_error(m_display)) {
        qCWarning(lcWayland) << "the Wayland connection of the clipboard failed:"
                             << std::strerror(error);
        // A broken connection stays readable and would wake the event loop without end. There is
        // no notifier yet while bind() makes its first flush.
        if (m_notifier)
            m_notifier->setEnabled(false);
    }
}

void DataControlClipboard::flush()
{
    // The compositor stops reading while what it sends us is not read: a batch of claims
    // made with no return to the event loop must read it here, or it is disconnected.
    while (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN) {
            qCWarning(lcWayland) << "could not write to the compositor:" << std::strerror(errno);
            return;
        }
        // Waits for either direction, since the compositor may accept more only after its own
        // events were read. After a second with neither, the wait is given up and the unsent
        // requests stay buffered for the next flush.
        pollfd ready = {wl_display_get_fd(m_display), POLLIN | POLLOUT, 0};
        if (poll(&ready, 1, SendTimeoutMs) <= 0)
            return;
        if (ready.revents & POLLIN)
            readEvents();
    }
}

void DataControlClipboard::setText(const QString &text)
{
    auto &added = m_sources.emplace_back(std::make_unique<Source>(
        Source{this, zwlr_data_control_manager_v1_create_data_source(m_manager), text.toUtf8()}));
    zwlr_data_control_source_v1_add_listener(added->source, &s_sourceListener, added.get());
    for (const char *mimeType : TextMimeTypes)
        zwlr_data_control_source_v1_offer(added->source, mimeType);
    // Marks the selection as ours, so that announce() can tell it from another program's when the
    // compositor offers it back to us.
    zwlr_data_control_source_v1_offer(added->source, OwnMimeType);
    // The source before it is not destroyed here; that is left to cancel(), when the compositor is
    // done with it.
    m_current = added.get();
    if (m_device) {
        zwlr_data_control_device_v1_set_selection(m_device, m_current->source);
        m_holding = true;
    }
    readEvents();
    flush();
}

bool DataControlClipboard::replaceText(const QString &text)
{
    if (!m_current || !m_holding)
        return false;
    // No request is needed, because send() looks at the text when a reader asks for it.
    m_current->text = text.toUtf8();
    return true;
}

void DataControlClipboard::claimAgain()
{
    // After the current source was cancelled there is nothing left to claim, and the clipboard
    // stays with whoever has it.
    if (m_current)
        setText(QString::fromUtf8(m_current->text));
}

void DataControlClipboard::send(Source &source, const char *mimeType, int fd)
{
    // The mark carries no text. Closing the pipe ends the asker's read, and it is not reported as
    // a read of the text.
    if (std::strcmp(mimeType, OwnMimeType) == 0) {
        ::close(fd);
        return;
    }
    // Only reads of the text last set count: one of a text it replaced was asked for before.
    const bool current = &source == m_current;
    // Whether the source is current, the format and the text are captured by value: cancel() may
    // destroy the source before the writer finishes, and replaceText() may change its text.
    auto *writer = new PipeWriter(fd, source.text, SendTimeoutMs, this);
    // Queued: the slots may wait in an event loop.
    connect(
        writer, &PipeWriter::finished, this,
        [this, current, mimeType = QString::fromUtf8(mimeType), text = source.text](bool whole) {
            if (current)
                emit read(mimeType);
            if (whole)
                emit sent(QString::fromUtf8(text));
        },
        Qt::QueuedConnection);
}

void DataControlClipboard::cancel(Source &source)
{
    // When a newer text replaced this source, m_current already points to the newer one and must
    // stay.
    if (&source == m_current)
        m_current = nullptr;
    zwlr_data_control_source_v1_destroy(source.source);
    // This frees the source that the reference stands for, so it has to come last.
    std::erase_if(m_sources, [&source](const auto &kept) { return kept.get() == &source; });
}

void DataControlClipboard::announce(zwlr_data_control_offer_v1 *offer)
{
    // A new selection makes the offer of the former one useless; without this, one would pile up
    // with each change of the clipboard.
    if (m_selection) {
        zwlr_data_control_offer_v1_destroy(m_selection->offer);
        std::erase_if(m_offers, [this](const auto &kept) { return kept.get() == m_selection; });
        m_selection = nullptr;
    }
    // A null offer, meaning an empty clipboard, matches nothing and leaves m_selection null.
    const auto found = std::find_if(m_offers.begin(), m_offers.end(),
                                    [offer](const auto &kept) { return kept->offer == offer; });
    if (found != m_offers.end())
        m_selection = found->get();
    if (m_selection && m_selection->mimeTypes.contains(OwnMimeType))
        return;
    // Another program's selection, or none: a take-over when the one before was ours.
    if (!std::exchange(m_holding, false))
        return;
    // Take-overs are numbered on without end: with m_firstUntold at 3 and two waiting, this one is
    // 5 and sits at index 5 - 3 = 2. The entry added below is unset until its text is settled.
    const quint64 takeover = m_firstUntold + m_untold.size();
    m_untold.emplace_back();
    if (m_selection) {
        receiveTakenText(*m_selection, takeover);
        return;
    }
    qCDebug(lcWayland) << "the clipboard was emptied";
    // Queued, so that the slots of taken() do not run inside a Wayland listener.
    QMetaObject::invokeMethod(
        this, [this, takeover] { settle(takeover, QString()); }, Qt::QueuedConnection);
}

void DataControlClipboard::receiveTakenText(const Offer &offer, quint64 takeover)
{
    // The formats are tried in our order, so UTF-8 is preferred to plain text with no charset.
    const auto textType =
        std::find_if(std::begin(TextMimeTypes), std::end(TextMimeTypes),
                     [&offer](const char *mimeType) { return offer.mimeTypes.contains(mimeType); });
    int fds[2];
    if (textType == std::end(TextMimeTypes) || pipe2(fds, O_CLOEXEC) != 0) {
        qCDebug(lcWayland) << "the clipboard was taken with no text:" << offer.mimeTypes;
        QMetaObject::invokeMethod(
            this, [this, takeover] { settle(takeover, QString()); }, Qt::QueuedConnection);
        return;
    }
    // Sent out now, as the reader's time starts below. The flush may run the listeners and with
    // them announce(), which can destroy this offer, so it must not be used afterwards. Our write
    // end is then closed, or the reader would not see the end of the text.
    zwlr_data_control_offer_v1_receive(offer.offer, *textType, fds[1]);
    flush();
    ::close(fds[1]);
    auto *reader = new PipeReader(fds[0], MaxOfferedTextBytes, TakenTextTimeoutMs, this);
    connect(reader, &PipeReader::finished, this, [this, takeover](const QString &text) {
        qCDebug(lcWayland) << "the clipboard was taken with"
                           << (text.size() > 200 ? u"a long text"_qs : text);
        settle(takeover, text);
    });
}

void DataControlClipboard::settle(quint64 takeover, const QString &text)
{
    // If 5 and 6 are waiting and 6 is settled first, its text is stored but the loop stops at 5;
    // settling 5 then tells both in order. A null text counts as settled, unlike an unset entry.
    m_untold[takeover - m_firstUntold] = text;
    while (!m_untold.empty() && m_untold.front()) {
        // The entry is taken out and the count moved on before the signal, because a slot may set
        // a new text and so lead back into announce(), which numbers take-overs by both.
        const QString told = *m_untold.front();
        m_untold.pop_front();
        ++m_firstUntold;
        emit taken(told);
    }
}
