/*
 * Gives the rest of the program one clipboard interface over three cases: Qt's Wayland platform,
 * an X11 connection, or neither. The constructor creates at most one of the two helpers, and the
 * methods choose their path by which pointer is set. Text goes out through SetAsText(), or through
 * ReplaceText() followed later by ClaimReplaced(), with m_replaced noting that a claim is still
 * owed. What readers and other owners do comes back as signals of the helper, translated here into
 * this class's own.
 */
#include "TClipboard.h"
#include "x11/X11Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

TClipboard::TClipboard(QObject *parent) : QObject(parent)
{
    if (WaylandClipboard::isActive())
        setUpWayland();
    else if (xcb_connection_t *const connection = X11Clipboard::connection())
        setUpX11(connection);
}

TClipboard::~TClipboard() = default;

void TClipboard::SetAsText(const QString &text)
{
    // The text set here is claimed at once, so no claim is owed for an earlier replacement.
    m_replaced = false;
    if (m_wayland) {
        m_wayland->setText(text);
        return;
    }
    auto *data = new QMimeData; // the clipboard takes it over
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    if (m_x11)
        m_x11->setOffered(data);
}

void TClipboard::ReplaceText(const QString &text)
{
    // False when the helper could not replace the text, or when there is no helper; the text is
    // then set and claimed in full, which leaves m_replaced false.
    const bool replaced =
        m_wayland ? m_wayland->replaceText(text) : m_x11 && m_x11->replaceText(text);
    if (!replaced) {
        SetAsText(text);
        return;
    }
    m_replaced = true;
}

void TClipboard::ClaimReplaced()
{
    // Cleared before claiming, so a second call with no replacement in between does nothing.
    if (!std::exchange(m_replaced, false))
        return;
    if (m_wayland)
        m_wayland->claimReplaced();
    else if (m_x11)
        m_x11->claimReplaced();
}

QString TClipboard::Program(quint32 reader) const
{
    return m_x11 ? m_x11->program(reader) : QString();
}

bool TClipboard::SeesRequests() const
{
    return m_wayland || (m_x11 && m_x11->seesRequests());
}

bool TClipboard::OffersText() const
{
    return m_x11 && m_x11->offersText();
}

void TClipboard::setUpX11(xcb_connection_t *connection)
{
    m_x11 = new X11Clipboard(connection, this);
    connect(m_x11, &X11Clipboard::selectionRequest, this,
            [this](quint32 reader, X11Clipboard::Target target, quint32 atom) {
                emit requested(reader,
                               target == X11Clipboard::Target::Formats ? Request::Formats
                               : target == X11Clipboard::Target::Text  ? Request::Text
                                                                       : Request::Other,
                               atom);
            });
    connect(m_x11, &X11Clipboard::propertyWritten, this, &TClipboard::delivered);
    connect(m_x11, &X11Clipboard::readerEnded, this, &TClipboard::readerGone);
    connect(m_x11, &X11Clipboard::ownerChanged, this, &TClipboard::takenOver);
    connect(m_x11, &X11Clipboard::ownerConverted, this, &TClipboard::offered);
}

void TClipboard::setUpWayland()
{
    m_wayland = new WaylandClipboard(this);
    connect(m_wayland, &WaylandClipboard::read, this, [this](const QString &format) {
        // Qt offers the text as text/plain and text/plain;charset=utf-8.
        const quint32 formatId = format == u"text/plain"                 ? 1
                                 : format == u"text/plain;charset=utf-8" ? 2
                                                                         : 0;
        // A format other than these two is reported as Other with the id 0.
        emit requested(WaylandReader, formatId ? Request::Text : Request::Other, formatId);
    });
    connect(m_wayland, &WaylandClipboard::sent, this,
            [this](const QString &text) { emit delivered(WaylandReader, text); });
    connect(m_wayland, &WaylandClipboard::claimSettled, this, &TClipboard::claimSettled);
    connect(m_wayland, &WaylandClipboard::taken, this, [this](const QString &text) {
        // Told before the text, so that slots know of the take-over when offered() arrives.
        emit takenOver(WaylandReader);
        emit offered(text);
    });
}
