/*
 * Asks for a password in a modal box, or, when setNextAnswer has prepared an answer, returns that
 * without a box; both ways count in asked.
 */
#include "TPasswordBox.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

namespace {
struct Seam
{
    // Kept apart from answer because a prepared nullopt is valid too: it stands for a cancelled
    // box.
    bool set = false;
    std::optional<QString> answer;
    int asked = 0;
};
Seam &seam()
{
    static Seam instance;
    return instance;
}
} // namespace

std::optional<QString> TPasswordBox::Ask(QWidget *parent, const QString &prompt)
{
    ++seam().asked;
    if (seam().set) {
        // One prepared answer serves one question only.
        seam().set = false;
        return std::exchange(seam().answer, std::nullopt);
    }
    QInputDialog box(parent);
    box.setWindowTitle(QApplication::applicationName());
    box.setLabelText(prompt);
    box.setTextEchoMode(QLineEdit::Password);
    box.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

void TPasswordBox::setNextAnswer(std::optional<QString> answer)
{
    seam().set = true;
    seam().answer = std::move(answer);
}

int TPasswordBox::AskedCount()
{
    return seam().asked;
}
