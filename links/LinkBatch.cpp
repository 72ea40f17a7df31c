#include "LinkBatch.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace {
// A watcher asks within a few milliseconds of a change (CopyQ: about 5 ms, 15 ms on a
// busy machine). The first link waits this long for one; with none, nobody reads.
constexpr auto probeFor = 100ms;
// A reader that was seen, or that asked only about the text so far, may be starved for a
// few hundred milliseconds on a busy machine; a link given up meanwhile is lost to it.
// Once it has not asked for this long it is taken to be gone.
constexpr auto readerSilentFor = 1000ms;
// A watcher such as CopyQ reads the formats, then the text, then reads the text again to
// check that it did not change meanwhile: 2 to 30 ms later, and over 50 ms on a busy
// machine. A link read once stays this long for that check.
constexpr auto checkWithin = 150ms;
// Once read and checked, other readers that asked at the same time get this long.
constexpr auto settleFor = 5ms;
// A reader that keeps asking does not hold a link longer than this.
constexpr auto longestHold = 2000ms;
// While nobody reads, the window is repainted at about the display's rate.
constexpr auto frameInterval = 16ms;

bool isUserInput(const QEvent &event)
{
    switch (event.type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
        return false;
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return event.isInputEvent();
    }
}
} // namespace

// Drops the user's input to the window while the batch runs, and turns Escape and a
// request to close the window into a stop.
class LinkBatch::InputBlock : public QObject
{
public:
    InputBlock(QWidget &window, std::function<void()> onStop)
        : m_window(window), m_onStop(std::move(onStop))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool stopped() const { return m_stopped; }
    bool closeRequested() const { return m_closeRequested; }

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (!belongsToWindow(*receiver))
            return false;
        if (event->type() == QEvent::Close && receiver == &m_window) {
            m_closeRequested = true;
            stop();
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress &&
            static_cast<const QKeyEvent *>(event)->key() == Qt::Key_Escape)
            stop();
        return isUserInput(*event);
    }

private:
    // Qt hands input first to the window's QWindow, then to the widget it is meant for;
    // a few events, such as shortcuts, go to a widget directly.
    bool belongsToWindow(const QObject &receiver) const
    {
        if (&receiver == m_window.windowHandle())
            return true;
        return receiver.isWidgetType() &&
               static_cast<const QWidget &>(receiver).window() == &m_window;
    }

    void stop()
    {
        m_stopped = true;
        m_onStop();
    }

    QWidget &m_window;
    std::function<void()> m_onStop;
    bool m_stopped = false;
    bool m_closeRequested = false;
};

LinkBatch::LinkBatch(QWidget &window)
    : m_window(window), m_input(std::make_unique<InputBlock>(window, [this] { onStop(); }))
{
    m_release.setSingleShot(true);
    m_release.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_release, &QTimer::timeout, &m_holding, &QEventLoop::quit);
    QObject::connect(&m_clipboard, &TClipboard::requested, &m_release,
                     [this](TClipboard::Request what) { onRequest(what); });
    m_sinceEvents.start();
}

LinkBatch::~LinkBatch()
{
    // Input that came in since the window system was last answered is dropped too.
    QCoreApplication::processEvents();
    if (m_readers != Readers::Unknown)
        s_readerSeen = m_readers == Readers::Present;
    const bool closeRequested = m_input->closeRequested();
    m_input.reset();
    if (closeRequested)
        QMetaObject::invokeMethod(
            &m_window, [&window = m_window] { window.close(); }, Qt::QueuedConnection);
}

void LinkBatch::offer(const QString &link)
{
    if (m_readers == Readers::Absent) {
        m_clipboard.ReplaceText(link);
        keepResponsive();
        return;
    }
    m_clipboard.SetAsText(link);
    if (!m_clipboard.SeesRequests() || stopped())
        keepResponsive();
    else
        holdUntilServed();
}

bool LinkBatch::stopped() const
{
    return m_input->stopped();
}

void LinkBatch::holdUntilServed()
{
    m_asked = false;
    m_readBegun = false;
    m_contentsReads = 0;
    m_held.start();
    m_release.start(m_readers == Readers::Present ? readerSilentFor : probeFor);
    m_holding.exec();
    m_release.stop();
    if (m_readBegun)
        m_readsPerLink = std::max(m_readsPerLink, m_contentsReads);
    if (!m_asked)
        m_readers = Readers::Absent;
    m_sinceEvents.start();
}

// Without readers the window system is still answered, once a frame: a reader that turns
// up is noticed there, and the window shows the batch's progress.
void LinkBatch::keepResponsive()
{
    if (m_sinceEvents.elapsed() < frameInterval.count())
        return;
    QCoreApplication::processEvents();
    m_sinceEvents.start();
}

void LinkBatch::onRequest(TClipboard::Request what)
{
    m_asked = true;
    m_readers = Readers::Present;
    if (what == TClipboard::Request::Formats) {
        m_readBegun = true;
        m_contentsReads = 0;
    } else if (what == TClipboard::Request::Contents) {
        ++m_contentsReads;
    }
    if (!m_holding.isRunning() || m_held.elapsed() >= longestHold.count())
        return;

    // A watcher also checks again long after a change (CopyQ: at about 60 and 215 ms);
    // such a late check of an earlier link comes without the formats and is no read.
    // A reader that read earlier links more than once will check this one again too, late
    // as it may be.
    if (m_contentsReads == 0 || m_contentsReads < m_readsPerLink)
        m_release.start(readerSilentFor);
    else if (m_readBegun && m_contentsReads >= 2)
        m_release.start(settleFor);
    else
        m_release.start(checkWithin);
}

void LinkBatch::onStop()
{
    if (m_holding.isRunning())
        m_holding.quit();
}
