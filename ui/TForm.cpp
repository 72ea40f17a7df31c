#include "TForm.h"

#include "TApplication.h"
#include "TMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

TForm::TForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
{}

namespace {
// Whether every caption of the window fits the room its control has.
bool captionsFit(const QWidget &form)
{
    const auto fits = [](const QWidget &control, int textWidth) {
        return textWidth <= control.width();
    };
    for (const QLabel *label : form.findChildren<QLabel *>()) {
        if (!fits(*label, label->sizeHint().width()))
            return false;
    }
    for (const QAbstractButton *button : form.findChildren<QAbstractButton *>()) {
        const int padding = qobject_cast<const QPushButton *>(button) ? 8 : 0;
        const int width = qobject_cast<const QPushButton *>(button)
                              ? button->fontMetrics().horizontalAdvance(button->text()) + padding
                              : button->sizeHint().width();
        if (!fits(*button, width))
            return false;
    }
    for (const QGroupBox *group : form.findChildren<QGroupBox *>()) {
        if (!fits(*group, group->fontMetrics().horizontalAdvance(group->title()) + 16))
            return false;
    }
    return true;
}
} // namespace

void TForm::formCreated()
{
    // The layout is fixed in pixels; the desktop's font may run wider than the one it
    // was drawn for, so take it a little smaller until every caption fits.
    QFont smaller = font();
    while (!captionsFit(*this) && smaller.pointSizeF() > 6) {
        smaller.setPointSizeF(smaller.pointSizeF() - 0.5);
        setFont(smaller);
    }

    setFixedSize(size());
    if (const QVariant position = property("initialPosition"); position.isValid())
        move(position.toPoint());
}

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
