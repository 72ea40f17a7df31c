#pragma once

#include <QLineEdit>

#include <functional>

// A single-line edit. Its exit handler runs when the focus moves from it to another
// control of the window. Read-only, it keeps the focus and lets its text be selected
// and copied, drawn on the greyed background of an inactive field.
//
// It holds a text of any length.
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
