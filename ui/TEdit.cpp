/*
 * Holds a field's text steady while the user may not edit it, and reports when the focus leaves. A
 * change passes the validator, then reaches keepTextUnlessEditable through textChanged, which
 * records it in m_text or puts m_text back. setText raises m_settingText around its change so that
 * it is recorded.
 */
#include "TEdit.h"

#include "ExitEvents.h"
#include "TApplication.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScopedValueRollback>
#include <QValidator>

#include <algorithm>
#include <limits>

namespace {

bool isLineBreak(QChar character)
{
    switch (character.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x85:   // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// Takes every text, without the line breaks at its ends. The line edit asks it on each
// change, whether typed, pasted, dropped or set.
class WithoutEndLineBreaks : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString &text, int &cursor) const override
    {
        qsizetype first = 0;
        qsizetype end = text.size();
        while (first < end && isLineBreak(text[first]))
            ++first;
        while (end > first && isLineBreak(text[end - 1]))
            --end;
        if (first > 0 || end < text.size()) {
            text = text.sliced(first, end - first);
            // The cursor moves back by what was cut in front: with a break on each side of "ab", a
            // cursor at 3 goes to 2.
            cursor = int(std::clamp(cursor - first, qsizetype(0), text.size()));
        }
        return Acceptable;
    }
};

} // namespace

TEdit::TEdit(QWidget *parent) : QLineEdit(parent)
{
    setMaxLength(std::numeric_limits<int>::max());
    setValidator(new WithoutEndLineBreaks(this));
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

// Putting m_text back emits textChanged again; that nested call finds the text equal to m_text and
// ends there.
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
    // PaletteChange is left out, since setPalette in applyReadOnlyLook sends it and would lead
    // back here without end.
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
    // Starts from the application's palette, not the field's own, so that a new theme's colours
    // are taken up.
    QPalette palette = QApplication::palette(this);
    palette.setBrush(QPalette::Base, palette.brush(QPalette::Window));
    setPalette(palette);
}
