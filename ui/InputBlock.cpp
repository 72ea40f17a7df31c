#include "InputBlock.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

namespace {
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

InputBlock::InputBlock(QWidget &window, std::function<void()> onStop)
    : m_window(window), m_onStop(std::move(onStop))
{
    QCoreApplication::instance()->installEventFilter(this);
}

InputBlock::~InputBlock()
{
    // Input that came in since the window system was last answered is dropped too.
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(this);
    if (m_closeRequested)
        QMetaObject::invokeMethod(
            &m_window, [&window = m_window] { window.close(); }, Qt::QueuedConnection);
}

bool InputBlock::eventFilter(QObject *receiver, QEvent *event)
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

// Qt hands input first to the window's QWindow, then to the widget it is meant for; a few
// events, such as shortcuts, go to a widget directly.
bool InputBlock::belongsToWindow(const QObject &receiver) const
{
    if (&receiver == m_window.windowHandle())
        return true;
    return receiver.isWidgetType() && static_cast<const QWidget &>(receiver).window() == &m_window;
}

void InputBlock::stop()
{
    m_stopped = true;
    m_onStop();
}
