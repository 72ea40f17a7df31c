#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QFocusEvent;
class QWidget;
class QWindow;

// Whether a focus-out is the exit of a control: the focus moved to another control of
// the same window, not to another window, a popup or a box.
bool isControlExit(const QWidget &control, const QFocusEvent &event);

// Runs a control's exit handler. When the handler is interrupted by a box (a message
// or an error) after a click moved the focus, that click is not carried out.
void runExitHandler(const QFocusEvent &event, const std::function<void()> &handler);

// The exit of a control in a window that is not active, where the focus moves with no
// focus-out (a screen reader moving it while another window is active): calls `exit`
// when the focus moves from the control to another control of its window. In the active
// window the control's focus-out tells the exit instead.
class InactiveWindowExit : public QObject
{
public:
    InactiveWindowExit(QWidget &control, std::function<void()> exit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QWindow *window);
    void focusMoved(QObject *focus);

    QWidget &m_control;
    const std::function<void()> m_exit;
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_focusChanges;
    bool m_hadFocus = false;
};
