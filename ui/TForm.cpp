#include "TForm.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <limits>

TForm::TForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
{}

namespace {
// How many times its caption's width the room of the tightest caption is: every caption
// fits at 1 or more.
double captionsRoom(const QWidget &form)
{
    double room = std::numeric_limits<double>::infinity();
    const auto measure = [&room](const QWidget &control, int textWidth) {
        if (textWidth > 0)
            room = std::min(room, double(control.width()) / textWidth);
    };
    for (const QLabel *label : form.findChildren<QLabel *>())
        measure(*label, label->sizeHint().width());
    for (const QAbstractButton *button : form.findChildren<QAbstractButton *>()) {
        const int padding = qobject_cast<const QPushButton *>(button) ? 8 : 0;
        const int width = qobject_cast<const QPushButton *>(button)
                              ? button->fontMetrics().horizontalAdvance(button->text()) + padding
                              : button->sizeHint().width();
        measure(*button, width);
    }
    for (const QGroupBox *group : form.findChildren<QGroupBox *>())
        measure(*group, group->fontMetrics().horizontalAdvance(group->title()) + 16);
    return room;
}
} // namespace

void TForm::formCreated()
{
    // The layout is fixed in pixels; the desktop's font may run wider than the one it
    // was drawn for, so take it smaller, in half points, until every caption fits.
    // Captions grow nearly in proportion to the font: the size tried first is the one that
    // proportion gives, rounded up, rather than each size down to it. Each size tried costs
    // Qt a font engine and the window's fields their text laid out anew, 1.4 % of the start.
    QFont smaller = font();
    for (double room = captionsRoom(*this); room < 1 && smaller.pointSizeF() > 6;
         room = captionsRoom(*this)) {
        const double proportional = std::ceil(smaller.pointSizeF() * room * 2) / 2;
        smaller.setPointSizeF(std::max(6.0, std::min(proportional, smaller.pointSizeF() - 0.5)));
        setFont(smaller);
    }

    setFixedSize(size());
    if (const QVariant position = property("initialPosition"); position.isValid())
        move(position.toPoint());
}
