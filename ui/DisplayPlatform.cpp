#include "DisplayPlatform.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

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
        return true;
    }
    // Qt would abort with a page about its plugins; one line says what is missing.
    std::fputs("vantrel: no display to show the window on: neither DISPLAY (X11) nor "
               "WAYLAND_DISPLAY (Wayland) is set\n",
               stderr);
    return false;
}
