#include "ExitEvents.h"

#include "TApplication.h"
#include "TMessageBox.h"

#include <QApplication>
#include <QFocusEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {
bool isAnotherControlOf(const QWidget &control, const QWidget *next)
{
    return next && next != &control && next != control.window() &&
           next->window() == control.window();
}
} // namespace

bool isControlExit(const QWidget &control, const QFocusEvent &event)
{
    switch (event.reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
    case Qt::NoFocusReason:
        return false;
    default:
        break;
    }
    return isAnotherControlOf(control, QApplication::focusWidget());
}

namespace {
// Swallows the mouse press that is being delivered right now, then goes away.
class PressDropper : public QObject
{
public:
    explicit PressDropper(QObject *parent) : QObject(parent)
    {
        QTimer::singleShot(0, this, &QObject::deleteLater);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
            return false;
        qApp->removeEventFilter(this);
        return true;
    }
};
} // namespace

void runExitHandler(const QFocusEvent &event, const std::function<void()> &handler)
{
    const int boxesBefore = TMessageBox::ShownCount();
    runHandler(handler);
    if (event.reason() == Qt::MouseFocusReason && TMessageBox::ShownCount() != boxesBefore)
        qApp->installEventFilter(new PressDropper(qApp));
}

InactiveWindowExit::InactiveWindowExit(QWidget &control, std::function<void()> exit)
    : QObject(&control), m_control(control), m_exit(std::move(exit))
{
    control.installEventFilter(this);
    follow(control.window()->windowHandle());
}

bool InactiveWindowExit::eventFilter(QObject *, QEvent *event)
{
    // The window's handle exists once it is shown, and it may be another one after the
    // control was moved to another window or the window was made anew.
    if (event->type() == QEvent::Show)
        follow(m_control.window()->windowHandle());
    return false;
}

void InactiveWindowExit::follow(QWindow *window)
{
    if (window == m_window)
        return;
    disconnect(m_focusChanges);
    m_window = window;
    m_hadFocus = m_control.window()->focusWidget() == &m_control;
    if (window)
        m_focusChanges =
            connect(window, &QWindow::focusObjectChanged, this, &InactiveWindowExit::focusMoved);
}

void InactiveWindowExit::focusMoved(QObject *focus)
{
    // Followed in the active window too, so that the control's focus is known when the
    // window stops being active.
    const bool hadFocus = std::exchange(m_hadFocus, focus == &m_control);
    if (hadFocus && !m_control.isActiveWindow() &&
        isAnotherControlOf(m_control, qobject_cast<const QWidget *>(focus)))
        m_exit();
}
