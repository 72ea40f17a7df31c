#pragma once

#include <QLineEdit>

#include <functional>

// A single-line edit. Its exit handler runs when the focus moves from it to another
// control of the window. Read-only, it keeps the focus and lets its text be selected
// and copied, drawn on the greyed background of an inactive field.
//
// It holds a text of any length. Line breaks at the ends of its text are dropped as they
// come: none can be typed, and a text copied from a terminal or an editor often brings one
// along. Those inside stay, for the window to refuse.
//
// Disabled or read-only, its text changes only through TEdit::setText, the program's
// own: Qt's accessibility sets a field's text through QLineEdit::setText whatever the
// field's state, and such a change is undone at once, so that no screen reader or other
// program changes a field the user cannot edit.
class TEdit : public QLineEdit
{
public:
    explicit TEdit(QWidget *parent = nullptr);

    void setText(const QString &text);

    std::function<void()> OnExit;

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyReadOnlyLook();
    void keepTextUnlessEditable(const QString &text);

    QString m_text; // as the program set it or the user edited it
    bool m_settingText = false;
};
