#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Keeps the user's input away from a window while a long task runs in its handler. From
// construction to destruction input to the window is dropped, not replayed afterwards;
// input to another window, such as a box opened meanwhile, works as usual. Escape and a
// request to close the window ask the task to stop; the window is then closed once the
// handler has returned.
class InputBlock : public QObject
{
public:
    InputBlock(QWidget &window, std::function<void()> onStop);
    ~InputBlock() override;

    bool stopped() const { return m_stopped; }

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override;

private:
    bool belongsToWindow(const QObject &receiver) const;
    void stop();

    QWidget &m_window;
    std::function<void()> m_onStop;
    bool m_stopped = false;
    bool m_closeRequested = false;
};
