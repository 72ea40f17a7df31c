#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

// Gives the focus back to the control that had it when a modal box or dialog closes.
// A window manager would do this on its own; without one, nothing does.
class FocusReturn
{
public:
    FocusReturn() : m_focus(QApplication::focusWidget()) {}
    ~FocusReturn()
    {
        if (m_focus) {
            m_focus->activateWindow();
            m_focus->setFocus(Qt::OtherFocusReason);
        }
    }

    FocusReturn(const FocusReturn &) = delete;
    FocusReturn &operator=(const FocusReturn &) = delete;

    QWidget *widget() const { return m_focus; }

private:
    QPointer<QWidget> m_focus;
};
