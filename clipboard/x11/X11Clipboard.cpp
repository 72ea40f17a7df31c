#include "X11Clipboard.h"

#include "OfferedText.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QVarLengthArray>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {
// Asks for an atom; atomOf() waits for the answer, so that asks made together share one
// round trip to the X server.
xcb_intern_atom_cookie_t internAtom(xcb_connection_t *connection, QByteArrayView name)
{
    return xcb_intern_atom(connection, false, uint16_t(name.size()), name.data());
}

xcb_atom_t atomOf(xcb_connection_t *connection, xcb_intern_atom_cookie_t cookie)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A program that took the clipboard over hands its text over within this long, or is taken
// to offer none.
constexpr auto offerWithin = std::chrono::milliseconds(1000);
// Texts written for readers and not yet told: more means reads whose writes failed.
constexpr qsizetype maxWritesAwaited = 64;

Q_LOGGING_CATEGORY(lcReaders, "vantrel.readers", QtInfoMsg)
} // namespace

X11Clipboard::X11Clipboard(xcb_connection_t *connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    const xcb_setup_t *const setup = xcb_get_setup(connection);
    m_resourceMask = setup->resource_id_mask;
    m_ownResources = setup->resource_id_base;
    // Every question goes out before the first answer is awaited: one round trip in all.
    xcb_prefetch_extension_data(connection, &xcb_res_id);
    const xcb_intern_atom_cookie_t clipboard = internAtom(connection, "CLIPBOARD");
    const xcb_intern_atom_cookie_t targets = internAtom(connection, "TARGETS");
    // The formats Qt offers plain text in. A reader may ask for another first (uGet:
    // text/plain;charset=utf-8), which Qt refuses: that is no read.
    QVarLengthArray<xcb_intern_atom_cookie_t, 4> textFormats;
    for (const char *format : {"UTF8_STRING", "STRING", "TEXT", "text/plain"})
        textFormats.append(internAtom(connection, format));
    const xcb_intern_atom_cookie_t offerProperty = internAtom(connection, "VANTREL_OFFER");
    const xcb_intern_atom_cookie_t incr = internAtom(connection, "INCR");

    const xcb_query_extension_reply_t *const res = xcb_get_extension_data(connection, &xcb_res_id);
    m_seesPrograms = res && res->present;
    m_clipboardAtom = atomOf(connection, clipboard);
    for (const xcb_intern_atom_cookie_t format : textFormats)
        m_textAtoms.append(atomOf(connection, format));
    m_offerProperty = atomOf(connection, offerProperty);
    m_incrAtom = atomOf(connection, incr);
    m_requests = SelectionRequests(atomOf(connection, targets), m_textAtoms);
    m_offerTimeout.setSingleShot(true);
    m_offerTimeout.setInterval(offerWithin);
    connect(&m_offerTimeout, &QTimer::timeout, this, [this] { tellOffer(QString()); });
    if (m_clipboardAtom != XCB_ATOM_NONE)
        qGuiApp->installNativeEventFilter(this);
}

X11Clipboard::~X11Clipboard()
{
    for (QSocketNotifier *const watch : std::as_const(m_processWatches)) {
        const int exited = int(watch->socket());
        delete watch;
        ::close(exited);
    }
    if (m_offerWindow != XCB_NONE)
        xcb_destroy_window(m_connection, m_offerWindow);
}

xcb_connection_t *X11Clipboard::connection()
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The offscreen platform answers as X11 too, but without a connection.
    return x11 ? x11->connection() : nullptr;
}

void X11Clipboard::setOffered(QMimeData *data)
{
    dropOffer();
    m_offered = data;
    if (std::exchange(m_takenOver, false) && m_owner != XCB_NONE) {
        // Qt claims with the time of the last event it saw, which may be older than the
        // other program's claim: the X server then ignores ours.
        xcb_set_selection_owner(m_connection, m_owner, m_clipboardAtom, XCB_CURRENT_TIME);
        return;
    }
    // Qt owns every selection through one window of its own; ask for it once.
    if (m_owner != XCB_NONE)
        return;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboardAtom), nullptr),
        &std::free);
    m_owner = reply ? reply->owner : xcb_window_t(XCB_NONE);
}

bool X11Clipboard::replaceText(const QString &text)
{
    // Qt drops the text it offered when another program takes the clipboard.
    if (!m_offered || m_owner == XCB_NONE)
        return false;
    m_offered->setText(text);
    return true;
}

void X11Clipboard::claimReplaced()
{
    dropOffer();
    if (!m_offered)
        return;
    // Sent with Qt's next flush, when it next takes events.
    xcb_set_selection_owner(m_connection, m_owner, m_clipboardAtom, XCB_CURRENT_TIME);
}

bool X11Clipboard::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;

    // The high bit of the type only says whether the event came through SendEvent.
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_REQUEST: {
        // A reader asks the owner of a selection for its text, sent to the hidden window
        // through which Qt owns the clipboard.
        const auto *request = reinterpret_cast<const xcb_selection_request_event_t *>(event);
        if (request->selection != m_clipboardAtom ||
            (request->requestor & ~m_resourceMask) == m_ownResources)
            return false;
        const quint32 reader = readerOf(request->requestor);
        const Target target = m_requests.requested(reader, request->target, request->time);
        const bool readsText = target == Target::Text;
        if (readsText && m_offered) {
            // Qt writes the text into this property as soon as we return; the write is told
            // by the X server, and fails when the reader's window is gone.
            const quint32 property =
                request->property != XCB_NONE ? request->property : request->target;
            if (m_writes.size() > maxWritesAwaited)
                m_writes.clear();
            m_writes.insert({request->requestor, property}, {reader, m_offered->text()});
        }
        emit selectionRequest(reader, target, request->target);
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (notify->state != XCB_PROPERTY_NEW_VALUE)
            return false;
        const auto write = m_writes.constFind({notify->window, notify->atom});
        if (write == m_writes.cend())
            return false;
        const auto [reader, text] = write.value();
        m_writes.erase(write);
        emit propertyWritten(reader, text);
        return false;
    }
    case XCB_SELECTION_CLEAR: {
        const auto *clear = reinterpret_cast<const xcb_selection_clear_event_t *>(event);
        if (clear->selection == m_clipboardAtom) {
            m_takenOver = true;
            emit ownerChanged(newOwner());
            askOffer(clear->time);
        }
        break;
    }
    case XCB_SELECTION_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
        if (notify->requestor != m_offerWindow)
            return false;
        // An answer to an earlier take-over's ask has an older time.
        if (notify->time == m_offerAskedWith && m_offerTimeout.isActive())
            receiveOffer(notify->property);
        return true;
    }
    case XCB_DESTROY_NOTIFY:
        onDestroyed(reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window);
        break;
    case 0: { // an error
        const auto *error = reinterpret_cast<const xcb_generic_error_t *>(event);
        if (error->error_code != XCB_WINDOW || error->major_code != XCB_CHANGE_WINDOW_ATTRIBUTES ||
            !m_readerWindows.contains(error->resource_id))
            return false;
        onDestroyed(error->resource_id); // gone before we watched it
        return true;
    }
    }
    return false;
}

// The program that owns the clipboard now, as a reader; 0 when nobody does.
quint32 X11Clipboard::newOwner()
{
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboardAtom), nullptr),
        &std::free);
    if (!reply || reply->owner == XCB_NONE || (reply->owner & ~m_resourceMask) == m_ownResources)
        return 0;
    return readerOf(reply->owner);
}

// Asks the clipboard's new owner for its text, as UTF-8, into a property of our window.
void X11Clipboard::askOffer(quint32 time)
{
    if (m_offerWindow == XCB_NONE) {
        m_offerWindow = xcb_generate_id(m_connection);
        const xcb_screen_t *const screen =
            xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_offerWindow, screen->root, 0, 0, 1,
                          1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    m_offerAskedWith = time;
    xcb_convert_selection(m_connection, m_offerWindow, m_clipboardAtom, m_textAtoms.constFirst(),
                          m_offerProperty, time);
    xcb_flush(m_connection);
    m_offerTimeout.start();
}

void X11Clipboard::receiveOffer(quint32 property)
{
    if (property == XCB_NONE) {
        tellOffer(QString()); // it offers no text
        return;
    }
    // A link fits in one piece; a text sent in pieces (INCR) is none of ours. The length asked
    // for is in 32-bit units.
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(m_connection,
                               xcb_get_property(m_connection, true, m_offerWindow, property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                MaxOfferedTextBytes / 4),
                               nullptr),
        &std::free);
    if (!reply || reply->type == m_incrAtom || reply->format != 8) {
        tellOffer(QString());
        return;
    }
    tellOffer(QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                xcb_get_property_value_length(reply.get())));
}

void X11Clipboard::tellOffer(const QString &text)
{
    m_offerTimeout.stop();
    emit ownerConverted(text);
}

// We claimed the clipboard again: what another program offered before no longer matters.
void X11Clipboard::dropOffer()
{
    m_offerTimeout.stop();
}

// The reader a window asks for. A program may ask through several windows and
// connections, and start a new process for every change: each process is a new client, and
// the X server may give a closed client's resource base to the next one.
quint32 X11Clipboard::readerOf(quint32 window)
{
    if (const auto it = m_readerWindows.constFind(window); it != m_readerWindows.cend())
        return it.value();
    const qint64 process = processOf(window);
    const QString program = programOf(window, process);
    auto it = m_programs.find(program);
    if (it == m_programs.end()) {
        it = m_programs.insert(program, quint32(m_programs.size() + 1));
        qCDebug(lcReaders).noquote()
            << "reader" << u"0x"_qs + QString::number(it.value(), 16) << "is" << program;
    }
    watch(window, it.value());
    if (process > 0)
        m_windowProcesses.insert(window, process);
    return it.value();
}

// The process id of the window's client, 0 when the X server cannot tell.
qint64 X11Clipboard::processOf(quint32 window) const
{
    if (!m_seesPrograms)
        return 0;
    // Asked for the process id alone, the server answers with it or with nothing.
    const xcb_res_client_id_spec_t client{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const std::unique_ptr<xcb_res_query_client_ids_reply_t, decltype(&std::free)> reply(
        xcb_res_query_client_ids_reply(m_connection,
                                       xcb_res_query_client_ids(m_connection, 1, &client), nullptr),
        &std::free);
    const xcb_res_client_id_value_t *const answer =
        reply && reply->num_ids > 0 ? xcb_res_query_client_ids_ids_iterator(reply.get()).data
                                    : nullptr;
    if (!answer || xcb_res_client_id_value_value_length(answer) == 0)
        return 0;
    return *xcb_res_client_id_value_value(answer);
}

// The executable of the client's process, or its name when another user runs it, or, when
// the X server cannot tell (a client from another machine), the client itself.
QString X11Clipboard::programOf(quint32 window, qint64 process) const
{
    if (process > 0) {
        const QString path = u"/proc/"_qs + QString::number(process);
        if (const QString executable = QFileInfo(path + u"/exe"_qs).symLinkTarget();
            !executable.isEmpty())
            return executable;
        QFile name(path + u"/comm"_qs);
        if (name.open(QIODevice::ReadOnly))
            return QString::fromLocal8Bit(name.readAll().trimmed());
    }
    return u"client 0x"_qs + QString::number(window & ~m_resourceMask, 16);
}

// Asks the X server to tell us when the window is destroyed. A reader that gave up waiting
// for our answer may have destroyed it already: the X server's error then comes among the
// events, and tells us so instead.
void X11Clipboard::watch(quint32 window, quint32 reader)
{
    if (m_readerWindows.contains(window))
        return;
    m_readerWindows.insert(window, reader);
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &events);
}

void X11Clipboard::onDestroyed(quint32 window)
{
    const auto it = m_readerWindows.constFind(window);
    if (it == m_readerWindows.cend())
        return;
    const quint32 reader = it.value();
    m_readerWindows.erase(it);
    const qint64 process = m_windowProcesses.take(window);
    m_writes.removeIf([window](const auto &write) { return write.key().first == window; });
    if (hasWindows(reader))
        return;
    // A program may close its windows and go on: it is gone once its process ended too.
    awaitEnd(reader, process);
}

void X11Clipboard::awaitEnd(quint32 reader, qint64 process)
{
    const std::pair key{reader, process};
    if (m_processWatches.contains(key))
        return;
    const int exited = process > 0 ? int(syscall(SYS_pidfd_open, pid_t(process), 0)) : -1;
    if (exited < 0) {
        emit readerEnded(reader);
        return;
    }
    auto *const watch = new QSocketNotifier(exited, QSocketNotifier::Read, this);
    m_processWatches.insert(key, watch);
    connect(watch, &QSocketNotifier::activated, this, [this, watch, exited, key] {
        m_processWatches.remove(key);
        watch->setEnabled(false);
        watch->deleteLater();
        ::close(exited);
        if (!hasWindows(key.first))
            emit readerEnded(key.first);
    });
}

bool X11Clipboard::hasWindows(quint32 reader) const
{
    return std::find(m_readerWindows.cbegin(), m_readerWindows.cend(), reader) !=
           m_readerWindows.cend();
}
