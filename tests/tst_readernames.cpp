/*
 * Checks the name ReaderNames gives a program, known by its path, its process name or an X
 * client's id. initTestCase() fills three folders of desktop entries under a temporary root and
 * points the XDG variables at them, so the entries of the machine itself play no part.
 * namesProgram() then looks up one row of the table at a time with a ReaderNames of its own. The
 * remaining tests add entries or a socket for themselves and take back what would change other
 * lookups, because the folders and the environment are shared by the whole run.
 */
#include "ReaderNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

namespace {

// Data folders, searched in this order.
enum class Data { Home, Local, System };

// Puts name and exec into the entry as they are, so callers write the escapes of the file format
// themselves. more follows Exec and may add keys or open a further group.
QByteArray application(const QByteArray &name, const QByteArray &exec,
                       const QByteArray &more = QByteArray())
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + more;
}

// The locale comes last here so that it can be left out, but the columns are filled in the order
// program, locale, name.
void addRow(const char *tag, const QString &program, const QString &name,
            const QString &locale = u"ru_RU"_qs)
{
    QTest::addRow("%s", tag) << program << locale << name;
}

} // namespace

class TestReaderNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void namesProgram_data();
    void namesProgram();
    void readsApplicationsOnceOnFirstName();
    void skipsEntriesThatAreNoRegularFiles();
    void knowsTheCompositorsBridge();

private:
    QString applicationsIn(Data data) const;
    void write(Data data, const QString &path, const QByteArray &content) const;

    QTemporaryDir m_root;
};

QString TestReaderNames::applicationsIn(Data data) const
{
    // Indexed by the value of Data, so both must keep the same order: Data::Local is 1 and gives
    // local/applications under the root.
    static const char *const folders[] = {"home", "local", "system"};
    return m_root.filePath(QString::fromLatin1(folders[int(data)]) + u"/applications"_qs);
}

void TestReaderNames::write(Data data, const QString &path, const QByteArray &content) const
{
    const QString filePath = QDir(applicationsIn(data)).filePath(path);
    QVERIFY(QDir().mkpath(QFileInfo(filePath).path()));
    QFile file(filePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

void TestReaderNames::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Set before the first ReaderNames is made. The home folder is searched before those of
    // XDG_DATA_DIRS, and local before system as listed.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.filePath(u"home"_qs)));
    qputenv("XDG_DATA_DIRS",
            QFile::encodeName(m_root.filePath(u"local"_qs) + u':' + m_root.filePath(u"system"_qs)));

    // Found by the program.
    write(Data::System, u"com.github.hluk.copyq.desktop"_qs,
          application("CopyQ", "copyq --start-server show",
                      "Actions=show\n\n[Desktop Action show]\nName=Show CopyQ\nExec=clipshow\n"));
    write(Data::System, u"uget-gtk.desktop"_qs,
          application("uGet", "env GDK_BACKEND=x11 uget-gtk %u"));
    // -u takes the word after it, -i does not: the program is clipd, not DISPLAY or the
    // assignment.
    write(Data::System, u"clipd.desktop"_qs,
          application("Clip Daemon", "env -u DISPLAY -i LANG=C clipd --fork"));
    write(Data::System, u"keeper.desktop"_qs, application("Keeper", "/opt/keeper/bin/keeper -d"));
    write(Data::System, u"clipwatch.desktop"_qs,
          application("Clip Watch", "start-clipwatch", "TryExec=/usr/libexec/clipwatch\n"));
    // Two layers of escapes: as a string value, each double backslash becomes one, then the
    // quoting of Exec turns backslash and quote into a quote. The program is /opt/My Tools/paste
    // "board".
    write(Data::System, u"pasteboard.desktop"_qs,
          application("Paste Board", R"("/opt/My Tools/paste \\"board\\"" %U)"));
    write(Data::System, u"org.example.Greenclip.desktop"_qs,
          application("Greenclip", "/usr/bin/flatpak run --branch=stable --arch=x86_64 "
                                   "--command=greenclip org.example.Greenclip"));
    // Linux keeps 15 characters of a process name, so this program may be known as
    // gnome-clipboard.
    write(Data::System, u"history.desktop"_qs,
          application("Clipboard History", "gnome-clipboard-history"));
    // Three entries run foot. This one comes first by file name but is not shown, and the next
    // carries another name; the one called foot.desktop is expected to win.
    write(Data::System, u"a-foot.desktop"_qs,
          application("Foot Helper", "foot", "NoDisplay=true\n"));
    write(Data::System, u"foot-server.desktop"_qs, application("Foot Server", "foot --server"));
    write(Data::System, u"foot.desktop"_qs, application("Foot", "foot"));
    write(Data::System, u"python3.11.desktop"_qs,
          application("Python (v3.11)", "/usr/bin/python3.11", "NoDisplay=true\n"));
    // bash only runs the script here, so the entry must not give its name to bash.
    write(Data::System, u"clip-once.desktop"_qs, application("Clip Once", "bash -c \"clipd\""));
    write(Data::System, u"crlf.desktop"_qs,
          "[Desktop Entry]\r\nType=Application\r\nName=CRLF Clip\r\nExec=crlfclip\r\n");

    // Names.
    write(Data::System, u"clips.desktop"_qs,
          application("Clips", "clips",
                      "Name[ru]=Буфер обмена\nName[pt]=Recortes\n"
                      "Name[pt_BR]=Área de transferência\n"));
    write(Data::System, u"klipper.desktop"_qs,
          application("Klipper", "klipper", "Name[ru]=" + QByteArray(41, 'k') + "\n"));
    // Written \s in the file, which stands for a space. Name becomes Clip Keeper once blanks are
    // trimmed and runs of them collapsed; Name[ru] is left with nothing and is passed over.
    write(Data::System, u"spaced.desktop"_qs,
          application(" Clip \\s  Keeper\\s", "spaced", "Name[ru]=\\s\\s\n"));
    // The limit counts characters after blanks are collapsed: 20 + 3 + 19 = 42 shrink to 20 + 1 +
    // 19 = 40, though these are 79 bytes in UTF-8.
    write(Data::System, u"forty.desktop"_qs,
          application(QString(20, u'ж').toUtf8() + "  \\s" + QString(19, u'ж').toUtf8(), "forty"));
    write(Data::System, u"fortyone.desktop"_qs, application(QByteArray(41, 'x'), "fortyone"));
    write(Data::System, u"blank.desktop"_qs, application("  ", "blank"));
    write(Data::System, u"newline.desktop"_qs, application("Two\\nLines", "newline"));
    write(Data::System, u"bell.desktop"_qs, application("Bell\aClip", "bell"));
    // Invisible marks that set the direction of text make the whole name unusable; they are not
    // cut out of it. The same goes for the three entries below.
    write(Data::System, u"turned.desktop"_qs, application("Clip\u202E", "turned"));
    write(Data::System, u"ltrmark.desktop"_qs, application("Clip\u200E", "ltrmark"));
    write(Data::System, u"rtlmark.desktop"_qs, application("\u200FClip", "rtlmark"));
    write(Data::System, u"almark.desktop"_qs, application("Clip\u061C 2", "almark"));

    // Entries that do not count.
    write(Data::System, u"ghost.desktop"_qs, application("Ghost", "ghost", "Hidden=true\n"));
    write(Data::System, u"link.desktop"_qs,
          "[Desktop Entry]\nType=Link\nName=Link\nExec=linked\nURL=https://example.com\n");

    // The same id in more than one folder: the earlier folder's entry alone counts.
    write(Data::Home, u"viewer.desktop"_qs, application("My Viewer", "viewer2"));
    write(Data::System, u"viewer.desktop"_qs, application("Viewer", "viewer"));
    write(Data::Local, u"tool.desktop"_qs, application("Local Tool", "tool", "NoDisplay=true\n"));
    write(Data::System, u"tool.desktop"_qs, application("System Tool", "tool"));
    // A subfolder becomes part of the id, with a dash for the slash, so this is kde-editor.desktop
    // too. Hidden in the user's folder, it also removes the system's entry, and keditor is left
    // without one.
    write(Data::Home, u"kde/editor.desktop"_qs, application("Editor", "keditor", "Hidden=true\n"));
    write(Data::System, u"kde-editor.desktop"_qs, application("Editor", "keditor"));
}

void TestReaderNames::namesProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("name");

    addRow("Exec's file name", u"/usr/bin/copyq"_qs, u"CopyQ"_qs);
    addRow("process name only", u"copyq"_qs, u"CopyQ"_qs);
    // Linux adds this suffix to the target of /proc/PID/exe once the file is gone.
    addRow("executable replaced since", u"/usr/bin/copyq (deleted)"_qs, u"CopyQ"_qs);
    addRow("program after env", u"/usr/bin/uget-gtk"_qs, u"uGet"_qs);
    addRow("program after env's options", u"/usr/bin/clipd"_qs, u"Clip Daemon"_qs);
    addRow("Exec's full path", u"/opt/keeper/bin/keeper"_qs, u"Keeper"_qs);
    addRow("Exec's file name elsewhere", u"/usr/local/bin/keeper"_qs, u"Keeper"_qs);
    addRow("TryExec", u"/usr/libexec/clipwatch"_qs, u"Clip Watch"_qs);
    addRow("quoted Exec", u"/opt/My Tools/paste \"board\""_qs, u"Paste Board"_qs);
    addRow("Flatpak's command", u"/app/bin/greenclip"_qs, u"Greenclip"_qs);
    addRow("process name the kernel cut", u"gnome-clipboard"_qs, u"Clipboard History"_qs);
    addRow("shown entry named after the program", u"/usr/bin/foot"_qs, u"Foot"_qs);
    addRow("entry not shown", u"/usr/bin/python3.11"_qs, u"Python (v3.11)"_qs);
    addRow("CR LF lines", u"/usr/bin/crlfclip"_qs, u"CRLF Clip"_qs);
    addRow("shell running a script", u"/usr/bin/bash"_qs, u"bash"_qs);

    addRow("Name[ru] for ru_RU", u"/usr/bin/clips"_qs, u"Буфер обмена"_qs);
    addRow("Name[pt_BR] for pt_BR", u"/usr/bin/clips"_qs, u"Área de transferência"_qs, u"pt_BR"_qs);
    addRow("Name[pt] for pt_PT", u"/usr/bin/clips"_qs, u"Recortes"_qs, u"pt_PT"_qs);
    addRow("Name for en_US", u"/usr/bin/clips"_qs, u"Clips"_qs, u"en_US"_qs);
    addRow("Name for C", u"/usr/bin/clips"_qs, u"Clips"_qs, u"C"_qs);
    addRow("Name where Name[ru] is too long", u"/usr/bin/klipper"_qs, u"Klipper"_qs);
    addRow("Name where Name[ru] is blank", u"/usr/bin/spaced"_qs, u"Clip Keeper"_qs);
    addRow("40 characters, blanks collapsed", u"/usr/bin/forty"_qs,
           QString(20, u'ж') + u' ' + QString(19, u'ж'));

    addRow("no entry", u"/usr/bin/wl-paste"_qs, u"wl-paste"_qs);
    addRow("no entry, process name only", u"wl-paste"_qs, u"wl-paste"_qs);
    // The Exec of an action group does not count: its entry is found for copyq alone.
    addRow("action's program", u"/usr/bin/clipshow"_qs, u"clipshow"_qs);
    addRow("41 characters", u"/usr/bin/fortyone"_qs, u"fortyone"_qs);
    addRow("blank name", u"/usr/bin/blank"_qs, u"blank"_qs);
    addRow("newline in name", u"/usr/bin/newline"_qs, u"newline"_qs);
    addRow("control character in name", u"/usr/bin/bell"_qs, u"bell"_qs);
    addRow("right-to-left override in name", u"/usr/bin/turned"_qs, u"turned"_qs);
    addRow("left-to-right mark in name", u"/usr/bin/ltrmark"_qs, u"ltrmark"_qs);
    addRow("right-to-left mark in name", u"/usr/bin/rtlmark"_qs, u"rtlmark"_qs);
    addRow("Arabic letter mark in name", u"/usr/bin/almark"_qs, u"almark"_qs);
    addRow("hidden entry", u"/usr/bin/ghost"_qs, u"ghost"_qs);
    addRow("link, not an application", u"/usr/bin/linked"_qs, u"linked"_qs);
    addRow("user's entry", u"/usr/bin/viewer2"_qs, u"My Viewer"_qs);
    addRow("entry the user's replaced", u"/usr/bin/viewer"_qs, u"viewer"_qs);
    addRow("second folder's entry", u"/usr/bin/tool"_qs, u"Local Tool"_qs);
    addRow("entry the user's in a subfolder hid", u"/usr/bin/keditor"_qs, u"keditor"_qs);
    // A name from an entry is refused for such a character, but a file name is the last resort, so
    // the character is replaced by U+FFFD instead.
    addRow("newline in file name", u"/tmp/two\nlines"_qs, u"two\uFFFDlines"_qs);
    addRow("right-to-left mark in file name", u"/tmp/a\u200Fb"_qs, u"a\uFFFDb"_qs);

    addRow("Xwayland", u"/usr/bin/Xwayland"_qs, u"программы Wayland через Xwayland"_qs);
    addRow("Xwayland's process name", u"Xwayland"_qs, u"программы Wayland через Xwayland"_qs);
    addRow("X client of no known process", u"client 0x1a00000"_qs, u"программа 0x1a00000"_qs);
    addRow("nothing known", QString(), u"неизвестная программа"_qs);
}

void TestReaderNames::namesProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, locale);
    QFETCH(QString, name);

    // Braces, as parentheses would declare a function here. A new object for each row reads the
    // entries again, and the locale passed in makes the result independent of the machine's.
    ReaderNames names{QLocale(locale)};

    QCOMPARE(names.nameOf(program), name);
}

// An entry written after construction but before the first lookup is found; one written after that
// lookup is not, until a new object reads the folders.
void TestReaderNames::readsApplicationsOnceOnFirstName()
{
    const auto removeEntries = qScopeGuard([this] {
        QFile::remove(QDir(applicationsIn(Data::Home)).filePath(u"late.desktop"_qs));
        QFile::remove(QDir(applicationsIn(Data::Home)).filePath(u"later.desktop"_qs));
    });
    ReaderNames names;

    write(Data::Home, u"late.desktop"_qs, application("Late", "late"));
    QCOMPARE(names.nameOf(u"/usr/bin/late"_qs), u"Late"_qs);

    write(Data::Home, u"later.desktop"_qs, application("Later", "later"));
    QCOMPARE(names.nameOf(u"/usr/bin/later"_qs), u"later"_qs);
    QCOMPARE(ReaderNames().nameOf(u"/usr/bin/later"_qs), u"Later"_qs);
}

// Anyone who may write into a folder of applications may put a FIFO there, whose open would
// wait for a writer for ever, or an entry of any size.
void TestReaderNames::skipsEntriesThatAreNoRegularFiles()
{
    const QDir home(applicationsIn(Data::Home));
    const QString fifo = m_root.filePath(u"entry.fifo"_qs);
    const QString linkToFifo = home.filePath(u"fifo.desktop"_qs);
    const QString huge = home.filePath(u"huge.desktop"_qs);
    // Declared before lookUp, so it runs after the future's destructor has waited for the lookup,
    // and the files outlast their use.
    const auto removeEntries = qScopeGuard([&] {
        QFile::remove(linkToFifo);
        QFile::remove(fifo);
        QFile::remove(huge);
    });
    QVERIFY(home.mkpath(u"."_qs));
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(QFile::link(fifo, linkToFifo));
    write(Data::Home, u"huge.desktop"_qs, application("Huge", "huge"));
    // The valid entry stays at the start with zeros up to 4 GiB behind it, and its name is still
    // expected.
    QVERIFY(QFile(huge).resize(qint64(4) << 30)); // sparse: nothing of it is on the disk

    auto lookUp = std::async(std::launch::async, [] {
        ReaderNames names;
        return QStringList{names.nameOf(u"/usr/bin/copyq"_qs), names.nameOf(u"/usr/bin/huge"_qs)};
    });
    // A future from std::async waits in its destructor, so returning with the lookup stuck would
    // hang the test. Opening the write end lets the waiting open go on, and closing it gives the
    // reader an end of file.
    if (lookUp.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        // Let the lookup go on, so that the test can end.
        const int writer = open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        close(writer);
        QFAIL("the lookup waits on the FIFO");
    }
    QCOMPARE(lookUp.get(), (QStringList{u"CopyQ"_qs, u"Huge"_qs}));
}

// Through Xwayland the compositor's own X11 client reads the clipboard for the Wayland
// programs: it is known by who listens on the Wayland socket (here, this test).
void TestReaderNames::knowsTheCompositorsBridge()
{
    const QString socketPath = m_root.filePath(u"wayland-test"_qs);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { close(listener); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // The terminating zero is not copied; the rest of the zeroed sun_path provides it.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QVERIFY(bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(listen(listener, 1) == 0);
    const QString self = QFileInfo(u"/proc/self/exe"_qs).symLinkTarget();

    // An absolute path in WAYLAND_DISPLAY is used as it is, without XDG_RUNTIME_DIR.
    qputenv("WAYLAND_DISPLAY", path);
    ReaderNames onWayland;
    QVERIFY(onWayland.isWaylandBridge(self));
    QCOMPARE(onWayland.nameOf(self), u"программы Wayland через Xwayland"_qs);
    QVERIFY(!onWayland.isWaylandBridge(u"/usr/bin/copyq"_qs));

    // The socket still listens, but with no display named there is no bridge to find.
    qunsetenv("WAYLAND_DISPLAY");
    QVERIFY(!ReaderNames().isWaylandBridge(self));
}

QTEST_GUILESS_MAIN(TestReaderNames)
#include "tst_readernames.moc"
