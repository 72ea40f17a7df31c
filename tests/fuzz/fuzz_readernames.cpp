// libFuzzer target for naming a reader from what /proc tells of its process: the target of
// its exe link (" (deleted)" at the end once the file was replaced) or, for another user's
// process, its name from comm, cut by the kernel to 15 bytes. Besides crashes and undefined
// behaviour it checks what the window relies on: a name is never empty, is plain text on one
// line, and is the name of an installed application, one of the program's own words for
// what it cannot tell (Xwayland's only for Xwayland), or made of the program's file name.
//
// The first byte says how the rest becomes the program: an exe link's target (UTF-8), a
// comm line (the local 8-bit encoding, trimmed, as the X11 clipboard reads it), or one
// piece of a small set of paths, names and odd characters per byte, which reaches the
// applications installed here far sooner than random bytes do.

#include "ReaderNames.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace {

// Installed applications: file name, content.
const std::pair<const char *, const char *> Applications[] = {
    {"com.github.hluk.copyq.desktop",
     "[Desktop Entry]\nType=Application\nName=CopyQ\nExec=copyq\n"},
    {"history.desktop",
     "[Desktop Entry]\nType=Application\nName=Clipboard History\nExec=gnome-clipboard-history\n"},
    {"uget-gtk.desktop",
     "[Desktop Entry]\nType=Application\nName=uGet\nExec=env GDK_BACKEND=x11 uget-gtk %u\n"},
    {"keeper.desktop",
     "[Desktop Entry]\nType=Application\nName=Keeper\nExec=/opt/keeper/bin/keeper -d\n"},
};
// The installed applications' names, and what the program calls a program it cannot tell.
const QSet<QString> KnownNames{u"CopyQ"_qs, u"Clipboard History"_qs, u"uGet"_qs, u"Keeper"_qs,
                               u"неизвестная программа"_qs};
constexpr QStringView Xwayland = u"программы Wayland через Xwayland";

[[noreturn]] void fail(const char *what, const QString &program, const QString &name)
{
    std::fprintf(stderr, "reader names: %s\n  program: \"%s\" (%s)\n  name:    \"%s\"\n", what,
                 qUtf8Printable(program), program.toUtf8().toHex(' ').constData(),
                 qUtf8Printable(name));
    std::abort();
}

bool breaksTheLine(QChar character)
{
    const char16_t code = character.unicode();
    return character.category() == QChar::Other_Control ||
           character.category() == QChar::Separator_Line ||
           character.category() == QChar::Separator_Paragraph || code == 0x061C || code == 0x200E ||
           code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

QString decode(const uint8_t *data, size_t size)
{
    static constexpr const char16_t *pieces[] = {u"/usr/bin/",
                                                 u"/opt/keeper/bin/",
                                                 u"/",
                                                 u"copyq",
                                                 u"keeper",
                                                 u"uget-gtk",
                                                 u"gnome-clipboard",
                                                 u"gnome-clipboard-history",
                                                 u"Xwayland",
                                                 u" (deleted)",
                                                 u"client 0x",
                                                 u"1a00000",
                                                 u" ",
                                                 u"\n",
                                                 u"\t",
                                                 u"\u202E",
                                                 u"\u2028",
                                                 u"\u00A0",
                                                 u"ж",
                                                 u"..",
                                                 u"\\",
                                                 u"\xd83d"};
    if (size == 0)
        return {};
    const uint8_t mode = data[0] % 3;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (mode) {
    case 0:
        return QFile::decodeName(bytes);
    case 1:
        return QString::fromLocal8Bit(bytes.trimmed());
    default: {
        QString text;
        for (const char byte : bytes)
            text += QString::fromUtf16(pieces[uint8_t(byte) % std::size(pieces)]);
        return text;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static QTemporaryDir data;
    const QDir applications(data.filePath(u"applications"_qs));
    if (!data.isValid() || !applications.mkpath(u"."_qs))
        std::abort();
    for (const auto &[fileName, content] : Applications) {
        QFile file(applications.filePath(QString::fromUtf8(fileName)));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) < 0)
            std::abort();
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(data.filePath(u"none"_qs)));
    qunsetenv("WAYLAND_DISPLAY"); // no compositor to ask who it is
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString program = decode(data, size);

    // Reading the applications takes longer than a lookup: they are read again only now and
    // then, which also bounds the names kept.
    static std::optional<ReaderNames> names;
    static int lookUps = 0;
    if (lookUps++ % 4096 == 0)
        names.emplace(QLocale::c());
    const QString name = names->nameOf(program);
    if (name.isEmpty() || name != name.simplified())
        fail("the name is empty or not simplified", program, name);
    if (std::any_of(name.cbegin(), name.cend(), breaksTheLine))
        fail("the name holds a character that breaks its line or turns it", program, name);
    if (KnownNames.contains(name))
        return 0;
    if (name == Xwayland) {
        QString executable = program;
        if (executable.startsWith(u'/') && executable.endsWith(u" (deleted)"))
            executable.chop(10);
        if (executable.section(u'/', -1) != u"Xwayland")
            fail("a program that is not Xwayland is taken for it", program, name);
        return 0;
    }

    // Otherwise it is made of the program's words, each character that would break the line
    // replaced.
    QString shown = program;
    std::replace_if(shown.begin(), shown.end(), breaksTheLine, QChar(QChar::ReplacementCharacter));
    QStringList words = name.split(u' ');
    if (program.startsWith(u"client 0x") && words.size() > 1 && words.front() == u"программа")
        words.removeFirst();
    for (const QString &word : std::as_const(words)) {
        if (!shown.contains(word))
            fail("a word of the name is not in the program", program, word);
    }
    return 0;
}
