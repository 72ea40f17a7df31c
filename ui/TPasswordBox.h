#pragma once

#include <QString>

#include <optional>

class QWidget;

// Asks for a secret in a modal box with a password field: what is typed shows as dots and
// cannot be copied out. Nothing when the user cancels.
class TPasswordBox
{
public:
    static std::optional<QString> Ask(QWidget *parent, const QString &prompt);

    // Test seam: the next question is answered with this at once, with no box on the
    // screen; how many were asked is counted.
    static void setNextAnswer(std::optional<QString> answer);
    static int AskedCount();
};
