#pragma once

#include <QtGlobal>

// The most of another program's clipboard text that is read when it takes the clipboard over,
// on every window system: a text cut there is longer than any link, so it is another text.
inline constexpr qsizetype MaxOfferedTextBytes = 4 * 1024 * 1024;
