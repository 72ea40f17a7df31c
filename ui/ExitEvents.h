#pragma once

#include <functional>

class QFocusEvent;
class QWidget;

// Whether a focus-out is the exit of a control: the focus moved to another control of
// the same window, not to another window, a popup or a box.
bool isControlExit(const QWidget &control, const QFocusEvent &event);

// Runs a control's exit handler. When the handler is interrupted by a box (a message
// or an error) after a click moved the focus, that click is not carried out.
void runExitHandler(const QFocusEvent &event, const std::function<void()> &handler);
