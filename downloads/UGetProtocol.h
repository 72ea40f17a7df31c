#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

// What the program reads of uGet's settings, and what it gives uget-gtk: functions of their
// input alone.

// uGet's clipboard monitor, from its Setting.json ("Clipboard": "monitor", "pattern").
struct UGetClipboard
{
    bool monitor = false;
    // For a file's extension, matched anywhere in it, case aside.
    QRegularExpression pattern;
};
// With no Setting.json (nullopt) or one it cannot read, uGet's defaults: the monitor on, its
// own file types. In a file uGet takes a setting left out as off, and a pattern left out as
// its default.
UGetClipboard parseUGetSettings(const std::optional<QByteArray> &json);
// Whether uGet's clipboard monitor also adds this link when it is on the clipboard: a URL
// (not file:) whose file name's extension matches the pattern, case aside.
bool ugetMonitorTakes(const UGetClipboard &clipboard, const QString &link);

// The link as uGet is given it: a URL as a drag gives it (percent-encoded, a Unicode host in
// its ACE form), anything else as typed.
QString ugetUri(const QString &link);

// uget-gtk takes every argument that begins with "-" as an option, "--" included, so the
// links go in a file (--input-file), one a line. uGet reads the lines in pieces of this
// many bytes: a longer link would become several downloads.
constexpr qsizetype ugetMaxLineBytes = 8190;
// The file's bytes: a UTF-8 byte-order mark, which uGet skips (without one it would take a
// first link that begins with its first two bytes for one), then one link a line.
QByteArray ugetInputFile(const QStringList &uris);
