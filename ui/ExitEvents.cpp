#include "ExitEvents.h"

#include "TApplication.h"
#include "TMessageBox.h"

#include <QApplication>
#include <QFocusEvent>
#include <QTimer>
#include <QWidget>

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
    const QWidget *next = QApplication::focusWidget();
    return next && next != &control && next->window() == control.window();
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
