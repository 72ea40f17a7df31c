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
class TEdit : public QLineEdit
{
public:
    explicit TEdit(QWidget *parent = nullptr);

    std::function<void()> OnExit;

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyReadOnlyLook();
};
