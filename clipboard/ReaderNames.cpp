/*
 * Turns the string by which the clipboard tells a reading program into a one-line name for the
 * user. nameOf() keeps what lookUp() finds; lookUp() settles blank strings, unidentified X clients
 * and the Wayland bridge first, then searches the installed desktop entries. Those are read once,
 * on the first program that gets that far: every entry that passes desktopEntryOf() goes through
 * remember() into two maps, by executable path and by file name, where ranksAbove() decides
 * between rivals. applicationOf() weighs both maps, and a program with no entry falls back to its
 * cleaned file name.
 */
#include "ReaderNames.h"

#include "LineBreaks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringTokenizer>

#include <QFileInfo>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace {

// Counted in code points by usableName(), so a character outside the basic plane counts once
// although it takes two UTF-16 units.
constexpr qsizetype MaxNameLength = 40;
// Nobody needs more of a desktop file than its first group.
constexpr qint64 MaxDesktopFileSize = 256 * 1024;
// The kernel keeps this many bytes of a process's name.
constexpr qsizetype ProcessNameLength = 15;

constexpr QStringView UnknownProgram = u"неизвестная программа";
constexpr QStringView XwaylandPrograms = u"программы Wayland через Xwayland";
constexpr QStringView UnknownClientPrefix = u"client 0x";
constexpr QStringView UnknownClientName = u"программа 0x";
// How /proc tells the executable of a process whose file was replaced, as by an upgrade.
constexpr QStringView DeletedMark = u" (deleted)";

// The executable of the Wayland compositor of this session, found by who listens on its
// socket; empty when there is none.
QString compositorExecutable()
{
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        return {};
    // WAYLAND_DISPLAY may be a full path to the socket or a name under the runtime folder:
    // wayland-0 with /run/user/1000 gives /run/user/1000/wayland-0.
    const QByteArray path = QFile::encodeName(
        display.startsWith(u'/') ? display
                                 : qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + display);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too: the copy below brings no terminating zero
    // and relies on one left from the zeroed address.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return {};
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    // For a connected Unix socket the kernel gives the credentials of the listening side, so
    // connecting is enough and no Wayland message has to be exchanged.
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known =
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    close(fd);
    if (!known)
        return {};
    return QFileInfo(u"/proc/%1/exe"_qs.arg(peer.pid)).symLinkTarget();
}

// The first MaxDesktopFileSize bytes of a desktop file; nothing when it is no regular file.
// A folder of applications may hold a link to a FIFO or a device, whose open or read would
// wait for ever: the file is opened without waiting and checked once open.
QByteArray readDesktopFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    // The check is made on the open descriptor, so it holds for the very file read below even if
    // the path is replaced meanwhile. Once file.open() succeeds the QFile owns fd and closes it;
    // until then it must be closed by hand.
    struct stat status = {};
    QFile file;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    return file.read(MaxDesktopFileSize);
}

// The part after the last slash: "copyq" for "/usr/bin/copyq", the whole string when it has no
// slash, and empty when it ends in one. applicationOf() relies on the second case to tell a bare
// process name from a path.
QString fileNameOf(const QString &path)
{
    return path.section(u'/', -1);
}

// Characters that would break a name out of its line or turn the text around it.
bool isControl(QChar character)
{
    if (breaksLine(character))
        return true;
    // The bidirectional controls: marks, embeddings, overrides and isolates.
    const char16_t code = character.unicode();
    return code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The name trimmed and its blanks collapsed; empty where it does not fit a line of its own.
QString usableName(const QString &name)
{
    // Checked before simplified(), which turns a line feed into a space: a name with a line break
    // is refused, not joined into one line.
    if (std::any_of(name.cbegin(), name.cend(), isControl))
        return {};
    const QString simple = name.simplified();
    // A name that is too long is refused rather than cut, which lets desktopEntryOf() try the
    // next, less specific key.
    return simple.toUcs4().size() <= MaxNameLength ? simple : QString();
}

// Any file name can be shown, with its control characters replaced.
QString plainFileName(QString fileName)
{
    // Replaced, not dropped, so that the user sees that something odd stood there.
    std::replace_if(fileName.begin(), fileName.end(), isControl,
                    QChar(QChar::ReplacementCharacter));
    fileName = fileName.simplified();
    // A name of nothing but blanks is empty by now; the fallback keeps the result of nameOf() from
    // being empty.
    return fileName.isEmpty() ? UnknownProgram.toString() : fileName;
}

// Undoes the escapes of desktop file values. An unknown escape keeps its backslash, as does a lone
// one at the end, so a \" in an Exec value reaches execWords() intact.
QString unescaped(QStringView value)
{
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        // Stepping over the escaped character here keeps it from starting another escape: two
        // backslashes followed by n give one backslash and an n, not a line feed.
        switch (value[++i].unicode()) {
        case u's':
            text += u' ';
            break;
        case u'n':
            text += u'\n';
            break;
        case u't':
            text += u'\t';
            break;
        case u'r':
            text += u'\r';
            break;
        case u'\\':
            text += u'\\';
            break;
        default:
            text += u'\\';
            text += value[i];
        }
    }
    return text;
}

// The values of keys in the [Desktop Entry] group of a desktop file, unescaped.
QHash<QString, QString> desktopEntry(QByteArrayView content, const QStringList &keys)
{
    QHash<QString, QString> values;
    const QString text = QString::fromUtf8(content);
    bool inEntry = false;
    for (QStringView line : QStringTokenizer{text, u'\n'}) {
        line = line.trimmed();
        // trimmed() does not count a byte order mark as a blank, and one left before the bracket
        // would hide the group's header.
        if (line.startsWith(QChar::ByteOrderMark))
            line = line.sliced(1);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The next header ends the search, so the Name and Exec of a later group, such as a
        // desktop action, cannot replace those of the entry itself.
        if (line.startsWith(u'[')) {
            if (inEntry)
                break;
            inEntry = line == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inEntry || equals < 0)
            continue;
        // The value is trimmed before it is unescaped, so a blank written as \s at its edge
        // survives. A key given twice keeps its last value.
        if (const QStringView key = line.first(equals).trimmed(); keys.contains(key))
            values.insert(key.toString(), unescaped(line.sliced(equals + 1).trimmed()));
    }
    return values;
}

// The words of an Exec value, their quotes removed.
QStringList execWords(QStringView exec)
{
    QStringList words;
    QString word;
    // Kept apart from word being empty, so that a pair of quotes with nothing between them still
    // makes an (empty) word.
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar character = exec[i];
        // Inside quotes blanks do not split words. A backslash escapes the next character in
        // double quotes alone; in single quotes and outside quotes it is an ordinary character.
        if (!quote.isNull()) {
            if (character == quote)
                quote = QChar();
            else if (quote == u'"' && character == u'\\' && i + 1 < exec.size())
                word += exec[++i];
            else
                word += character;
        } else if (character == u'"' || character == u'\'') {
            // A quote may open in the middle of a word and does not end it: a"b c"d is the single
            // word ab cd.
            quote = character;
            inWord = true;
        } else if (character == u' ' || character == u'\t') {
            if (inWord)
                words << std::exchange(word, QString());
            inWord = false;
        } else {
            word += character;
            inWord = true;
        }
    }
    // The last word has no blank after it to end it; a quote left open ends here as well, with
    // what was gathered.
    if (inWord)
        words << word;
    return words;
}

// Whether the word sets a variable, as GDK_BACKEND=x11 does. A path with an equals sign, such as
// /opt/a=b, does not match, since a slash cannot be part of the variable's name.
bool isAssignment(const QString &word)
{
    static const QRegularExpression assignment(u"^[A-Za-z_][A-Za-z0-9_]*="_qs);
    return assignment.match(word).hasMatch();
}

// A shell or interpreter given a script runs something the entry names, not itself.
bool isInterpreter(const QString &fileName)
{
    // Matched against the whole file name: python3.11 is an interpreter, python3-config is not.
    static const QRegularExpression interpreter(
        u"^(sh|bash|dash|zsh|ksh|mksh|fish|csh|tcsh|node|nodejs|java|wine|mono|gjs|"
        "(python|perl|ruby|lua)[0-9.]*)$"_qs);
    return interpreter.match(fileName).hasMatch();
}

// The program an Exec value runs: past env and the variables it sets, and the command a
// Flatpak app is run with. Empty when that is not the program's own executable.
QString programOfExec(QStringView exec)
{
    // For example, env -u LANG GDK_BACKEND=x11 /usr/bin/foot %u: env is noted, -u is skipped with
    // its value LANG, the assignment is skipped, and /usr/bin/foot ends the loop as the program.
    const QStringList words = execWords(exec);
    qsizetype first = 0;
    for (bool afterEnv = false; first < words.size(); ++first) {
        const QString &word = words[first];
        if (isAssignment(word))
            continue;
        if (fileNameOf(word) == u"env") {
            afterEnv = true;
        } else if (afterEnv && word.startsWith(u'-')) {
            // These options take the next word as their value; without the extra step LANG in "-u
            // LANG" would pass for the program. The form --unset=LANG is one word and needs no
            // extra step.
            if (word == u"-u" || word == u"-C" || word == u"--unset" || word == u"--chdir")
                ++first;
        } else {
            break;
        }
    }
    // Greater is possible too: in "env -u" with no value the extra step carries first past the
    // end.
    if (first >= words.size())
        return {};

    const QString &program = words[first];
    const QStringList arguments = words.sliced(first + 1);
    const QString fileName = fileNameOf(program);
    // flatpak itself is the launcher of many applications, so its own path would tie them all to
    // one name. Without --command= the entry tells no executable.
    if (fileName == u"flatpak") {
        constexpr QStringView Command = u"--command=";
        const auto command =
            std::find_if(arguments.cbegin(), arguments.cend(),
                         [&](const QString &word) { return word.startsWith(Command); });
        return command == arguments.cend() ? QString() : command->sliced(Command.size());
    }
    // An interpreter started with no arguments is itself the application, as for an entry that
    // opens a plain shell, and is returned below.
    if (isInterpreter(fileName) && !arguments.isEmpty())
        return {};
    return program;
}

// Whether the id, less .desktop, is the file name or ends in it after a dot or hyphen:
// org.example.foot.desktop is named after foot, barefoot.desktop is not. The id must have that
// suffix, which the filter in readApplications() ensures.
bool isNamedAfter(const QString &id, const QString &fileName)
{
    const QStringView stem = QStringView(id).chopped(QStringView(u".desktop").size());
    if (!stem.endsWith(fileName))
        return false;
    const QStringView before = stem.chopped(fileName.size());
    return before.isEmpty() || before.endsWith(u'.') || before.endsWith(u'-');
}

} // namespace

ReaderNames::ReaderNames(const QLocale &locale)
{
    // The order matters, since desktopEntryOf() takes the first usable name: language with
    // country, language alone, then the untranslated Name. The C locale has no translation to look
    // for.
    if (locale.language() != QLocale::C) {
        const QString name = locale.name();
        m_nameKeys << u"Name[%1]"_qs.arg(name) << u"Name[%1]"_qs.arg(name.section(u'_', 0, 0));
    }
    m_nameKeys << u"Name"_qs;
}

QString ReaderNames::nameOf(const QString &program)
{
    // Kept under the string exactly as given, fallbacks included, because a lookup may connect to
    // the compositor and read all the desktop files.
    auto known = m_names.constFind(program);
    if (known == m_names.cend())
        known = m_names.insert(program, lookUp(program));
    return *known;
}

QString ReaderNames::lookUp(const QString &program)
{
    if (program.trimmed().isEmpty())
        return UnknownProgram.toString();
    // Such a client has no executable to look up; just its number is carried over: "client
    // 0x1a00000" becomes "программа 0x1a00000".
    if (program.startsWith(UnknownClientPrefix))
        return plainFileName(UnknownClientName.toString() +
                             program.sliced(UnknownClientPrefix.size()));

    // "/usr/bin/foot (deleted)" is looked up as "/usr/bin/foot", so a program still running after
    // its upgrade keeps its name. The mark is cut from absolute paths alone, as a bare process
    // name does not come from that link.
    QString executable = program;
    if (executable.startsWith(u'/') && executable.endsWith(DeletedMark))
        executable.chop(DeletedMark.size());
    const QString fileName = fileNameOf(executable);
    // Asked before the desktop entries, so that a compositor with an entry of its own is still
    // shown as the programs behind it.
    if (isWaylandBridge(executable))
        return XwaylandPrograms.toString();

    if (!m_applicationsRead) {
        readApplications();
        m_applicationsRead = true;
    }
    if (const auto application = applicationOf(executable))
        return application->name;
    return plainFileName(fileName);
}

bool ReaderNames::isWaylandBridge(const QString &program)
{
    if (fileNameOf(program) == u"Xwayland")
        return true;
    // Unset means not looked for yet, empty means looked for and not found; a failed search is
    // thus not repeated either.
    if (!m_compositor)
        m_compositor = compositorExecutable();
    // Without the test for empty, an empty program would equal a compositor that was not found.
    return !m_compositor->isEmpty() && program == *m_compositor;
}

QString ReaderNames::waylandPrograms()
{
    return u"программы Wayland"_qs;
}

// Shown entries first, then the one named after the program, then the earlier one.
bool ReaderNames::ranksAbove(const Application &a, const Application &b)
{
    // True counts above false, and order is swapped between the sides because the smaller one
    // wins: with the flags equal, order 2 against 5 compares 5 > 2. Equal entries give false, so
    // remember() leaves the one it has.
    return std::tie(a.shown, a.namedAfterProgram, b.order) >
           std::tie(b.shown, b.namedAfterProgram, a.order);
}

std::optional<ReaderNames::Application> ReaderNames::applicationOf(const QString &executable) const
{
    const auto find = [](const Applications &applications,
                         const QString &key) -> std::optional<Application> {
        const auto found = applications.constFind(key);
        return found == applications.cend() ? std::nullopt : std::optional(*found);
    };

    const QString fileName = fileNameOf(executable);
    std::optional<Application> byFileName = find(m_byFileName, fileName);
    // Only a process's name may be known, cut short by the kernel.
    if (!byFileName && fileName == executable && fileName.toUtf8().size() == ProcessNameLength) {
        // A name of exactly 15 bytes may be a cut one: "gnome-text-edit" finds
        // "gnome-text-editor". The hash has no order of its own, so the matches are compared by
        // rank and not taken as they come.
        for (auto it = m_byFileName.cbegin(); it != m_byFileName.cend(); ++it) {
            if (it.key().startsWith(fileName) && (!byFileName || ranksAbove(*it, *byFileName)))
                byFileName = *it;
        }
    }
    if (!QDir::isAbsolutePath(executable))
        return byFileName;
    // Cleaned the same way as the keys in remember(); otherwise /usr//bin/foot would miss
    // /usr/bin/foot.
    const std::optional<Application> byPath = find(m_byPath, QDir::cleanPath(executable));
    // The exact path wins unless its entry is hidden from menus and the file name leads to a shown
    // one, whose name the user is more likely to know.
    if (byPath && (byPath->shown || !byFileName || !byFileName->shown))
        return byPath;
    return byFileName;
}

void ReaderNames::readApplications()
{
    QSet<QString> ids;
    qsizetype order = 0;
    const QStringList folders =
        QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString &folder : folders) {
        // A relative folder would depend on the current directory.
        if (!QDir::isAbsolutePath(folder))
            continue;
        // By id, so that of two entries alike in all else the same one is taken each time.
        std::map<QString, QString> paths;
        QDirIterator files(folder, {u"*.desktop"_qs}, QDir::Files,
                           QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        const QDir applications(folder);
        while (files.hasNext()) {
            const QString path = files.next();
            // The id is the path below the folder with its slashes made hyphens: kde/foot.desktop
            // gives kde-foot.desktop. When two paths give the same id, emplace() keeps the first
            // one found.
            paths.emplace(applications.relativeFilePath(path).replace(u'/', u'-'), path);
        }
        for (const auto &[id, path] : paths) {
            if (ids.contains(id))
                continue;
            // Noted before the file is read, so an entry in an earlier folder masks its namesakes
            // in later ones even when it is marked Hidden or has no usable name.
            ids.insert(id);
            readApplication(id, path, order++);
        }
    }
}

void ReaderNames::readApplication(const QString &id, const QString &path, qsizetype order)
{
    // A file that cannot be read gives empty content, hence no Type, and is passed over like any
    // entry that starts no application.
    const std::optional<DesktopEntry> entry = desktopEntryOf(readDesktopFile(path), m_nameKeys);
    if (!entry)
        return;
    Application application;
    application.name = entry->name;
    application.shown = entry->shown;
    application.order = order;
    for (const QString &executable : entry->executables)
        remember(executable, id, application);
}

std::optional<ReaderNames::DesktopEntry> ReaderNames::desktopEntryOf(QByteArrayView content,
                                                                     const QStringList &nameKeys)
{
    static const QStringList otherKeys{u"Type"_qs, u"Hidden"_qs, u"NoDisplay"_qs, u"TryExec"_qs,
                                       u"Exec"_qs};
    const QHash<QString, QString> values = desktopEntry(content, nameKeys + otherKeys);
    if (values.value(u"Type"_qs) != u"Application" || values.value(u"Hidden"_qs) == u"true")
        return std::nullopt;

    DesktopEntry entry;
    // An entry with NoDisplay is still kept, as it may be the sole one that names the program; it
    // just ranks below shown ones.
    entry.shown = values.value(u"NoDisplay"_qs) != u"true";
    for (const QString &key : nameKeys) {
        entry.name = usableName(values.value(key));
        if (!entry.name.isEmpty())
            break;
    }
    if (entry.name.isEmpty())
        return std::nullopt;
    // Both often name the same program. Remembering it twice does no harm, since an equal entry
    // does not outrank the one kept.
    entry.executables << values.value(u"TryExec"_qs) << programOfExec(values.value(u"Exec"_qs));
    return entry;
}

// The application is taken by value because namedAfterProgram depends on the executable, and one
// entry may have two.
void ReaderNames::remember(const QString &executable, const QString &id, Application application)
{
    const QString fileName = fileNameOf(executable);
    if (fileName.isEmpty())
        return;
    application.namedAfterProgram = isNamedAfter(id, fileName);

    const auto keep = [&](Applications &applications, const QString &key) {
        const auto known = applications.find(key);
        if (known == applications.end())
            applications.insert(key, application);
        else if (ranksAbove(application, *known))
            *known = application;
    };
    // An absolute path goes into both maps, so that a process of which just the name is known is
    // found too; a bare command can be found by file name alone.
    if (QDir::isAbsolutePath(executable))
        keep(m_byPath, QDir::cleanPath(executable));
    keep(m_byFileName, fileName);
}
