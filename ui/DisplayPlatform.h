#pragma once

// Chooses Qt's platform for the desktop the program was started on, before the application
// object is made. With an X server (DISPLAY), X11, also through XWayland on a Wayland
// desktop: there each reader of the clipboard can be told apart. With only a Wayland
// compositor (WAYLAND_DISPLAY), Wayland. An explicit QT_QPA_PLATFORM wins.
//
// Returns false, having said on stderr what is missing, when there is neither.
bool ChooseDisplayPlatform();
