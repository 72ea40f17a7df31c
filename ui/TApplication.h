#pragma once

#include <QApplication>

#include <functional>

// The application object: names the program in the task bar and in every box.
class TApplication : public QApplication
{
public:
    TApplication(int &argc, char **argv);

    // Not Qt's display name, which the window system would append to every other
    // window's caption ("Сохранение ... — Vantrel").
    void setTitle(const QString &title) { setApplicationName(title); }

    // Gives every window of the program the icon in this file once the shown window has
    // been drawn (or minimized first). No window needs the icon to be drawn, and making it
    // for the window system costs about as much as drawing the window: on X11 the SVG is
    // drawn at four sizes, its text with a font of its own.
    static void setIconOnceDrawn(const QWidget &window, const QString &fileName);
    // Runs the action once the shown window has been drawn (or minimized first): work that
    // no window needs to be drawn goes after it.
    static void runOnceDrawn(const QWidget &window, std::function<void()> action);
};

// The boundary between an event and the program's handler of it. An error that
// ends the handler is shown in the error box, and the program goes on taking
// events. Returns whether the handler ran to its end.
bool runHandler(const std::function<void()> &handler) noexcept;

// Wraps a handler for connecting it to a signal.
template <typename Receiver> auto handler(Receiver *receiver, void (Receiver::*method)())
{
    return [receiver, method] { runHandler([=] { (receiver->*method)(); }); };
}
