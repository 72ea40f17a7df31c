#include "TMessageBox.h"

#include "FocusReturn.h"

#include <QApplication>
#include <QFontMetrics>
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

// A word wider than half the screen, such as a long link or path, keeps its start and end
// around an ellipsis, so that the box fits on the screen and shows how the word ends.
QString shortenedWords(const QString &text, const QFontMetrics &metrics, int maxWidth)
{
    QStringList words = text.split(u' ');
    for (QString &word : words) {
        if (metrics.horizontalAdvance(word) > maxWidth)
            word = metrics.elidedText(word, Qt::ElideMiddle, maxWidth);
    }
    return words.join(u' ');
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
                    QCoreApplication::applicationName(), QString(), QMessageBox::Ok, parent);
    // Links and paths in a message are shown as they are, never taken as markup.
    box.setTextFormat(Qt::PlainText);
    const QRect screen = box.screen() ? box.screen()->availableGeometry() : QRect();
    box.setText(screen.isValid() ? shortenedWords(text, box.fontMetrics(), screen.width() / 2)
                                 : text);
    box.adjustSize();
    if (screen.isValid())
        box.move(screen.center() - box.rect().center());
    box.exec();
}
