/*
 * Puts work off until a window is drawn, and turns errors thrown by handlers into boxes.
 * setIconOnceDrawn goes through runOnceDrawn, which leaves the action to a one-shot event filter
 * on the window's handle. runHandler works independently of both.
 */
#include "TApplication.h"

#include "Exception.h"
#include "TMessageBox.h"

#include <QIcon>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {
// Runs an action once, after the window was first exposed (and so drawn) or minimized.
class OnFirstExposure : public QObject
{
public:
    OnFirstExposure(QWindow &window, std::function<void()> action)
        : QObject(&window), m_action(std::move(action))
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto &window = static_cast<const QWindow &>(*watched);
        const bool exposed = event->type() == QEvent::Expose && window.isExposed();
        const bool minimized = event->type() == QEvent::WindowStateChange &&
                               window.windowStates().testFlag(Qt::WindowMinimized);
        if (exposed || minimized) {
            // Removed before queuing, so a second exposure cannot queue the action again.
            watched->removeEventFilter(this);
            // Queued, so that the window draws itself on this exposure first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_action();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        // The window must still get the event, or it would not draw.
        return false;
    }

private:
    std::function<void()> m_action;
};
} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

void TApplication::setIconOnceDrawn(const QWidget &window, const QString &fileName)
{
    runOnceDrawn(window, [fileName] { setWindowIcon(QIcon(fileName)); });
}

void TApplication::runOnceDrawn(const QWidget &window, std::function<void()> action)
{
    // With no handle yet, or one already exposed, the action runs before this returns.
    if (QWindow *const handle = window.windowHandle(); handle && !handle->isExposed())
        new OnFirstExposure(*handle, std::move(action));
    else
        action();
}

// Being noexcept, it ends the program on a thrown type caught by neither clause.
bool runHandler(const std::function<void()> &handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const Exception &error) {
        TMessageBox::ShowError(error.Message());
    } catch (const std::exception &error) {
        TMessageBox::ShowError(QString::fromLocal8Bit(error.what()));
    }
    return false;
}
