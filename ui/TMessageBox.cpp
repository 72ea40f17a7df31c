#include "TMessageBox.h"

#include "FocusReturn.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

namespace {
int shownCount = 0;
bool recording = false;
QList<TMessageBox::Shown> recorded;

// An error message gets a full stop when its last character's code is above that of ".":
// after a letter, a digit, "/", ":" or "?" it does; after a space, "!", "'", ")", "," or
// "." it does not.
QString withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}
} // namespace

void TMessageBox::ShowMessage(const QString &text)
{
    show(Kind::Message, text);
}

void TMessageBox::ShowError(const QString &message)
{
    show(Kind::Error, withFullStop(message));
}

int TMessageBox::ShownCount()
{
    return shownCount;
}

void TMessageBox::setRecording(bool on)
{
    recording = on;
    recorded.clear();
}

QList<TMessageBox::Shown> TMessageBox::takeRecorded()
{
    return std::exchange(recorded, {});
}

void TMessageBox::show(Kind kind, const QString &text)
{
    ++shownCount;
    if (recording) {
        recorded.append({kind, text});
        return;
    }

    const FocusReturn focus;
    QWidget *const parent =
        focus.widget() ? focus.widget()->window() : QApplication::activeWindow();

    QMessageBox box(kind == Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.adjustSize();
    if (const QScreen *screen = box.screen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}
