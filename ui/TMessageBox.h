#pragma once

#include <QList>
#include <QString>

// The program's two modal boxes, both captioned with the application's name and
// closed with one OK button: the message box tells the user what input is missing,
// the error box shows the message of an error that ended a handler.
class TMessageBox
{
public:
    enum class Kind { Message, Error };

    struct Shown
    {
        Kind kind;
        QString text;
        friend bool operator==(const Shown &, const Shown &) = default;
    };

    static void ShowMessage(const QString &text);
    static void ShowError(const QString &message);

    // How many boxes have been shown so far; a handler that opened one was interrupted.
    static int ShownCount();

    // Test seam: while recording, boxes are not put on the screen but kept, as if
    // the user had pressed OK at once.
    static void setRecording(bool recording);
    static QList<Shown> takeRecorded();

private:
    static void show(Kind kind, const QString &text);
};
