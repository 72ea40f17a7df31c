/*
 * Keeps the number only as the line edit's text: Value() converts that text, while setValue() and
 * stepping clamp a number and write it back. Text changes reach keepTextUnlessEnabled(), which
 * records them or, in a disabled field, restores the recorded text. Keys are filtered one by one,
 * so "1-2" can still be typed and reads as the minimum.
 */
#include "TSpinEdit.h"

#include "ExitEvents.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QScopedValueRollback>

namespace {
// Typed characters the field takes: digits, signs and the decimal separator.
bool isAccepted(QChar c)
{
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' ||
           QString(c) == QLocale().decimalPoint();
}
} // namespace

TSpinEdit::TSpinEdit(QWidget *parent) : QAbstractSpinBox(parent)
{
    new InactiveWindowExit(*this, [this] { pullIntoRange(); });
    connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::keepTextUnlessEnabled);
}

int TSpinEdit::MaxLength() const
{
    return lineEdit()->maxLength();
}

void TSpinEdit::setMaxLength(int length)
{
    lineEdit()->setMaxLength(length);
}

int TSpinEdit::Value() const
{
    bool ok = false;
    const int value = text().trimmed().toInt(&ok, 10);
    return ok ? value : m_minValue;
}

void TSpinEdit::setValue(int value)
{
    // setText() emits textChanged before it returns, so the flag must already be up for a disabled
    // field to accept the new text.
    const QScopedValueRollback setting(m_settingText, true);
    lineEdit()->setText(QString::number(bounded(value)));
}

void TSpinEdit::setValueUnlessDisabled(int value)
{
    if (isEnabled())
        setValue(value);
}

void TSpinEdit::keepTextUnlessEnabled(const QString &text)
{
    // Restoring the text emits textChanged again; that nested call finds text equal to m_text and
    // stops.
    if (m_settingText || isEnabled())
        m_text = text;
    else if (text != m_text)
        lineEdit()->setText(m_text);
}

void TSpinEdit::stepBy(int steps)
{
    // Widened, so that stepping from near the limits of int cannot overflow.
    const qint64 stepped = qint64(Value()) + qint64(steps) * m_increment;
    // With a maximum of 100 and an increment of 10, one step up from 95 gives 105, stored as 100.
    setValue(int(std::clamp<qint64>(stepped, m_minValue, m_maxValue)));
    selectAll();
}

QValidator::State TSpinEdit::validate(QString &, int &) const
{
    // Typed keys are filtered in keyPressEvent; whatever text results is kept.
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    return isReadOnly() ? StepNone : (StepUpEnabled | StepDownEnabled);
}

void TSpinEdit::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool printable = !text.isEmpty() && text.front().isPrint();
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    // Backspace and similar keys carry no printable text and pass through, as do Ctrl and Alt
    // shortcuts.
    if (enter || (printable && !shortcut && !isAccepted(text.front()))) {
        QApplication::beep();
        event->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent *event)
{
    QAbstractSpinBox::focusOutEvent(event);
    if (isControlExit(*this, *event))
        pullIntoRange();
}

void TSpinEdit::pullIntoRange()
{
    // In the range 0 to 100, "250" becomes "100", but "abc" reads as 0 and stays as typed.
    if (bounded(Value()) != Value())
        setValue(Value());
}
