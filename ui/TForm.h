#pragma once

#include <QWidget>

#include <functional>

class QFocusEvent;

// A fixed-size main window of single border with no maximise button, placed where
// its description says ("initialPosition").
class TForm : public QWidget
{
public:
    explicit TForm(QWidget *parent = nullptr);

protected:
    // Call once the form's description has been applied.
    void formCreated();
};

// Whether a focus-out is the exit of a control: the focus moved to another control of
// the same window, not to another window, a popup or a box.
bool isControlExit(const QWidget &control, const QFocusEvent &event);

// Runs a control's exit handler. When the handler is interrupted by a box (a message
// or an error) after a click moved the focus, that click is not carried out.
void runExitHandler(const QFocusEvent &event, const std::function<void()> &handler);
