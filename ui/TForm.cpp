#include "TForm.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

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
