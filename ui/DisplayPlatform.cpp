#include "DisplayPlatform.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace {
QtMessageHandler forward = nullptr;

// The window is drawn in shared memory, so Wayland's EGL is not needed; loading it (and with
// it the system's OpenGL driver) made start-up a third slower than on X11. Qt says each time
// that it found no such integration: that is the point, not news.
void startWithoutEgl()
{
    if (qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"))
        return;
    qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
    forward = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (qstrcmp(context.category, "qt.qpa.wayland") == 0 &&
                (message.startsWith(u"Failed to load client buffer integration") ||
                 message.startsWith(u"Available client buffer integrations")))
                return;
            if (forward)
                forward(type, context, message);
        });
}
} // namespace

bool ChooseDisplayPlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        return true;
    }
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "wayland");
        startWithoutEgl();
        return true;
    }
    // Qt would abort with a page about its plugins; one line says what is missing.
    std::fputs("vantrel: no display to show the window on: neither DISPLAY (X11) nor "
               "WAYLAND_DISPLAY (Wayland) is set\n",
               stderr);
    return false;
}
