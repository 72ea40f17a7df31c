#include "TEdit.h"

#include "ExitEvents.h"
#include "TApplication.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScopedValueRollback>

TEdit::TEdit(QWidget *parent) : QLineEdit(parent)
{
    new InactiveWindowExit(*this, [this] {
        if (OnExit)
            runHandler(OnExit);
    });
    connect(this, &QLineEdit::textChanged, this, &TEdit::keepTextUnlessEditable);
}

void TEdit::setText(const QString &text)
{
    const QScopedValueRollback setting(m_settingText, true);
    QLineEdit::setText(text);
}

void TEdit::keepTextUnlessEditable(const QString &text)
{
    if (m_settingText || (isEnabled() && !isReadOnly()))
        m_text = text;
    else if (text != m_text)
        QLineEdit::setText(m_text);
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
