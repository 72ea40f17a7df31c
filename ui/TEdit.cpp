#include "TEdit.h"

#include "ExitEvents.h"
#include "TApplication.h"

#include <QApplication>
#include <QFocusEvent>

#include <limits>

TEdit::TEdit(QWidget *parent) : QLineEdit(parent)
{
    setMaxLength(std::numeric_limits<int>::max());
    new InactiveWindowExit(*this, [this] {
        if (OnExit)
            runHandler(OnExit);
    });
}

void TEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (OnExit && isControlExit(*this, *event))
        runExitHandler(*event, OnExit);
}

void TEdit::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    switch (event->type()) {
    case QEvent::ReadOnlyChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::StyleChange:
        applyReadOnlyLook();
        break;
    default:
        break;
    }
}

void TEdit::applyReadOnlyLook()
{
    if (!isReadOnly()) {
        setPalette(QPalette());
        return;
    }
    QPalette palette = QApplication::palette(this);
    palette.setBrush(QPalette::Base, palette.brush(QPalette::Window));
    setPalette(palette);
}
