/*
 * Saves lists with SaveListToFile() to real files and checks the bytes written, the error text and
 * what remains on disk after a failure. init() gives every test run its own temporary folder, and
 * several tests compare that folder's entries at the end, so a leftover helper file counts as a
 * failure. Where access rights matter, an OrdinaryUser drops root for a while, and what it has to
 * reach must belong to that user. messageOfFailedSave() turns the exception into text that the
 * data rows can state in full.
 */
#include "ListFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <optional>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Given to chown() as both owner and group.
constexpr uid_t NobodyId = 65534;

// Root may write anywhere, so checks of access rights run as nobody while this
// lives, with the real user id too, which access() looks at. An ordinary user stays who they are.
class OrdinaryUser
{
public:
    // The saved user id stays 0, which is what allows the destructor to go back. If the switch
    // fails, the process simply remains root, so callers must ask isOrdinary() before relying on
    // it.
    OrdinaryUser() : m_switched(::geteuid() == 0 && ::setresuid(NobodyId, NobodyId, 0) == 0) {}
    ~OrdinaryUser()
    {
        // Going on with the wrong user would distort all later tests, so the run is aborted
        // instead.
        if (m_switched && ::setresuid(0, 0, 0) != 0)
            qFatal("cannot become root again");
    }
    // With a copy, the first one destroyed would bring root back while the other still lives.
    OrdinaryUser(const OrdinaryUser &) = delete;
    OrdinaryUser &operator=(const OrdinaryUser &) = delete;

    // Asks the system rather than m_switched, so it is also true for a run started by an ordinary
    // user, where there was nothing to switch.
    static bool isOrdinary() { return ::geteuid() != 0; }

private:
    const bool m_switched;
};

// FullFileSystem saves into a tiny tmpfs, FileSizeLimit lowers the process's own limit on file
// size.
enum class WriteLimit { FullFileSystem, FileSizeLimit };
// What the save finds: an old file in a writable folder, an old file in a folder that takes no new
// entries, or no file at all.
enum class Place { WritableFolder, ReadOnlyFolder, NewFile };

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The checks here return from this helper only: a failure is recorded, but the calling test goes
// on.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// Hidden and System bring in dot files and dangling links too, so a forgotten temporary file can't
// escape the comparison.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// An error of another type comes back with a prefix, so the comparison fails and shows what was
// thrown instead. An empty string means that the save threw nothing.
template <typename Error> QString messageOfFailedSave(const QString &path, const QStringList &lines)
{
    try {
        SaveListToFile(path, lines);
    } catch (const Error &error) {
        return error.Message();
    } catch (const Exception &other) {
        return QStringLiteral("another error: ") + other.Message();
    }
    return {};
}

// The number is padded to seven digits, as in part0000001.rar, so up to 9999999 each link has 41
// characters and takes 43 bytes in the file with its line ending.
QStringList manyLinks(int count)
{
    QStringList links;
    for (int i = 1; i <= count; ++i)
        links << QStringLiteral("https://example.com/files/part%1.rar")
                     .arg(i, 7, 10, QLatin1Char('0'));
    return links;
}

} // namespace

Q_DECLARE_METATYPE(WriteLimit)
Q_DECLARE_METATYPE(Place)

class TestListFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void writesLinesInWindows1251_data();
    void writesLinesInWindows1251();
    void refusesCharacterWindows1251CannotHold_data();
    void refusesCharacterWindows1251CannotHold();
    void reportsFileThatCannotBeCreated_data();
    void reportsFileThatCannotBeCreated();
    void writesInPlaceWhenFolderIsReadOnly();
    void followsSymlinkAndKeepsOwnerAndPermissions();
    void keepsOldFileWhenWriteFails_data();
    void keepsOldFileWhenWriteFails();

private:
    // filePath() returns an absolute name unchanged, so the /proc row goes through here as well.
    QString pathOf(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

    // Optional so that init() can replace it: emplace() destroys the previous folder with its
    // files before making the next.
    std::optional<QTemporaryDir> m_dir;
};

void TestListFile::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    // A folder made by root would be closed to the user that OrdinaryUser switches to.
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(m_dir->path()).constData(), NobodyId, NobodyId), 0);
}

void TestListFile::writesLinesInWindows1251_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("oldContent"); // null: no file before
    QTest::addColumn<QByteArray>("expected");

    const QStringList threeLinks{QStringLiteral("https://example.com/part1.rar"),
                                 QStringLiteral("https://пример.рф/файл02.rar"),
                                 QStringLiteral("http://x.org/№5/ёЁж.zip")};
    // One byte for each Cyrillic letter. The literal is split after \xEB and \xB9 because a hex
    // escape swallows all hex digits that follow: \xEB02 would be read as a single number.
    const QByteArray threeLines = "https://example.com/part1.rar\r\n"
                                  "https://\xEF\xF0\xE8\xEC\xE5\xF0.\xF0\xF4/\xF4\xE0\xE9\xEB"
                                  "02.rar\r\n"
                                  "http://x.org/\xB9"
                                  "5/\xB8\xA8\xE6.zip\r\n";
    // Longer than the new content, so a save that doesn't cut the old file short leaves some x's
    // at the end.
    const QByteArray longOldFile(300, 'x');

    QTest::addRow("three links, new file") << threeLinks << QByteArray() << threeLines;
    QTest::addRow("three links over a longer file") << threeLinks << longOldFile << threeLines;
    QTest::addRow("empty list, new file") << QStringList() << QByteArray() << QByteArray("");
    QTest::addRow("empty list over a file") << QStringList() << longOldFile << QByteArray("");
    // One empty line is not an empty list: it still gets its line ending.
    QTest::addRow("empty line") << QStringList{QString()} << QByteArray() << QByteArray("\r\n");
}

void TestListFile::writesLinesInWindows1251()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, oldContent);
    QFETCH(QByteArray, expected);
    const QString path = pathOf(QStringLiteral("list.txt"));
    if (!oldContent.isNull())
        writeFile(path, oldContent);

    QVERIFY_THROWS_NO_EXCEPTION(SaveListToFile(path, lines));

    // readFile() returns an empty array for a missing file too, so without this check the
    // empty-list rows would pass with nothing written.
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(readFile(path), expected);
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QStringLiteral("list.txt")});
}

void TestListFile::refusesCharacterWindows1251CannotHold_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("message");

    QTest::addRow("Chinese letter in line 2")
        << QStringList{QStringLiteral("https://a.ru/1.rar"), QStringLiteral("https://a.ru/文2.rar"),
                       QStringLiteral("https://a.ru/3.rar")}
        << QStringLiteral("Line 2 \"https://a.ru/文2.rar\" holds the character \"文\" (U+6587), "
                          "which Windows-1251 cannot hold");
    // The emoji takes two UTF-16 units but must be named as one character, U+1F600. The second
    // line is bad as well, and only the first bad one is reported.
    QTest::addRow("emoji in line 1")
        << QStringList{QStringLiteral("https://a.ru/😀.rar"), QStringLiteral("https://a.ru/文.rar")}
        << QStringLiteral("Line 1 \"https://a.ru/😀.rar\" holds the character \"😀\" (U+1F600), "
                          "which Windows-1251 cannot hold");
    // The Cyrillic before it fits and is passed over, so being outside ASCII is not enough to be
    // refused.
    QTest::addRow("Latin letter after Cyrillic")
        << QStringList{QStringLiteral("https://файлы.рф/über.rar")}
        << QStringLiteral(
               "Line 1 \"https://файлы.рф/über.rar\" holds the character \"ü\" (U+00FC), "
               "which Windows-1251 cannot hold");
}

void TestListFile::refusesCharacterWindows1251CannotHold()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, message);
    const QString path = pathOf(QStringLiteral("list.txt"));
    writeFile(path, "old\r\n");

    QCOMPARE(messageOfFailedSave<EEncodingError>(path, lines), message);

    QCOMPARE(readFile(path), QByteArray("old\r\n"));
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QStringLiteral("list.txt")});
}

void TestListFile::reportsFileThatCannotBeCreated_data()
{
    QTest::addColumn<QString>("name");   // in the test's folder unless absolute
    QTest::addColumn<QString>("reason"); // empty: the system's own words

    const QString noAccess = QStringLiteral("нет доступа");
    // With no reason given, the test asks only that some text follows the path, since the system's
    // words depend on its language.
    QTest::addRow("missing folder") << QStringLiteral("missing/list.txt") << QString();
    QTest::addRow("a folder") << QStringLiteral("locked") << QString();
    QTest::addRow("under /proc") << QStringLiteral("/proc/vantrel-list.txt") << QString();
    QTest::addRow("folder without write access") << QStringLiteral("locked/list.txt") << noAccess;
    // The folder is writable here, so a new file could take the old one's place, yet the save must
    // respect the file's own rights.
    QTest::addRow("read-only file") << QStringLiteral("readonly.txt") << noAccess;
}

void TestListFile::reportsFileThatCannotBeCreated()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    // Made before the folder and file below, so that they belong to the user whose access is then
    // refused.
    const OrdinaryUser user;
    if (!OrdinaryUser::isOrdinary())
        QSKIP("runs as root and cannot act as an ordinary user");
    // The owner may list and enter the folder but not create anything in it. Listing is needed for
    // the check at the end.
    QVERIFY(
        QDir(m_dir->path()).mkdir(QStringLiteral("locked"), QFile::ReadOwner | QFile::ExeOwner));
    const QString readOnlyFile = pathOf(QStringLiteral("readonly.txt"));
    writeFile(readOnlyFile, "old\r\n");
    QVERIFY(QFile::setPermissions(readOnlyFile, QFile::ReadOwner));
    const QStringList before = entriesOf(m_dir->path());
    const QString path = pathOf(name);

    const QString message =
        messageOfFailedSave<EFCreateError>(path, {QStringLiteral("https://a.ru/1.rar")});

    const QString start = QStringLiteral("Cannot create file %1: ").arg(path);
    QVERIFY2(message.startsWith(start), qPrintable(message));
    QVERIFY2(message.size() > start.size(), qPrintable(message));
    if (!reason.isEmpty())
        QCOMPARE(message, start + reason);
    QCOMPARE(entriesOf(m_dir->path()), before);
    // entriesOf() doesn't look into subfolders, so this one is checked separately.
    QVERIFY(entriesOf(pathOf(QStringLiteral("locked"))).isEmpty());
    QCOMPARE(readFile(readOnlyFile), QByteArray("old\r\n"));
}

void TestListFile::writesInPlaceWhenFolderIsReadOnly()
{
    const OrdinaryUser user;
    if (!OrdinaryUser::isOrdinary())
        QSKIP("runs as root and cannot act as an ordinary user");
    const QString folder = pathOf(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("list.txt"));
    // No file can be made beside this one, so it has to be overwritten and cut from 300 bytes to
    // 20.
    writeFile(path, QByteArray(300, 'x'));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    // Runs on early returns too, and before user is destroyed. Without write access the folder
    // couldn't be emptied by its owner when m_dir goes.
    const auto unlock = qScopeGuard([&] {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    QVERIFY_THROWS_NO_EXCEPTION(SaveListToFile(path, {QStringLiteral("https://a.ru/1.rar")}));

    QCOMPARE(readFile(path), QByteArray("https://a.ru/1.rar\r\n"));
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("list.txt")});
}

void TestListFile::followsSymlinkAndKeepsOwnerAndPermissions()
{
    const QString target = pathOf(QStringLiteral("target.txt"));
    const QString link = pathOf(QStringLiteral("list.txt"));
    writeFile(target, "old\r\n");
    const QByteArray targetName = QFile::encodeName(target);
    // 0640 is neither the usual 0644 of a new file nor the 0600 of a temporary one, so a mode that
    // isn't carried over shows up.
    QCOMPARE(::chmod(targetName.constData(), 0640), 0);
    // The save itself runs as root here, so a replacement file that lost its owner would belong to
    // root.
    if (::geteuid() == 0)
        QCOMPARE(::chown(targetName.constData(), NobodyId, NobodyId), 0);
    struct stat before;
    QCOMPARE(::stat(targetName.constData(), &before), 0);
    // The link is relative and resolves against its own folder, not the current one.
    QVERIFY(QFile::link(QStringLiteral("target.txt"), link));

    QVERIFY_THROWS_NO_EXCEPTION(SaveListToFile(link, {QStringLiteral("https://a.ru/1.rar")}));

    // Renaming a new file over the link's path would turn the link into a plain file and leave the
    // target old.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(readFile(target), QByteArray("https://a.ru/1.rar\r\n"));
    struct stat after;
    QCOMPARE(::stat(targetName.constData(), &after), 0);
    QCOMPARE(after.st_mode & 07777, 0640u);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
}

void TestListFile::keepsOldFileWhenWriteFails_data()
{
    QTest::addColumn<WriteLimit>("limit");
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("message");

    const QString fullDisk = QStringLiteral("Stream write error: на диске нет места; %1");
    // The first arg() fills %1 with the system's text for EFBIG and leaves %2, which the arg() in
    // each row then fills.
    const QString tooLarge =
        QStringLiteral("Stream write error: %1; %2").arg(QString::fromLocal8Bit(strerror(EFBIG)));
    const QString kept = QStringLiteral("прежнее содержимое файла сохранено");
    const QString noFile = QStringLiteral("файл не создан");

    QTest::addRow("full file system")
        << WriteLimit::FullFileSystem << Place::WritableFolder << fullDisk.arg(kept);
    QTest::addRow("full file system, read-only folder")
        << WriteLimit::FullFileSystem << Place::ReadOnlyFolder << fullDisk.arg(kept);
    QTest::addRow("full file system, new file")
        << WriteLimit::FullFileSystem << Place::NewFile << fullDisk.arg(noFile);
    QTest::addRow("file size limit")
        << WriteLimit::FileSizeLimit << Place::WritableFolder << tooLarge.arg(kept);
    QTest::addRow("file size limit, read-only folder")
        << WriteLimit::FileSizeLimit << Place::ReadOnlyFolder << tooLarge.arg(kept);
    QTest::addRow("file size limit, new file")
        << WriteLimit::FileSizeLimit << Place::NewFile << tooLarge.arg(noFile);
}

void TestListFile::keepsOldFileWhenWriteFails()
{
    QFETCH(WriteLimit, limit);
    QFETCH(Place, place);
    QFETCH(QString, message);
    // The old file of 5 bytes fits easily, while 5000 links of 43 bytes make 215000, over three
    // times these 65536, so the save fails partway.
    constexpr int LimitBytes = 64 * 1024;
    const QString folder = pathOf(QStringLiteral("small"));
    QVERIFY(QDir().mkdir(folder));
    const QByteArray folderName = QFile::encodeName(folder);
    // Declared out here so that they last beyond the branches that fill them. They are destroyed
    // in reverse order: permissions come back first, then the mount or limit is lifted. Both may
    // refer to folderName, which must therefore be declared before them.
    std::optional<QScopeGuard<std::function<void()>>> lift;
    std::optional<QScopeGuard<std::function<void()>>> unlock;

    if (limit == WriteLimit::FullFileSystem) {
        const QByteArray options = "size=" + QByteArray::number(LimitBytes);
        // The mount hides whatever the folder held and has its own owner and mode, so the file,
        // chown() and chmod() must come after it.
        if (::mount("tmpfs", folderName.constData(), "tmpfs", 0, options.constData()) != 0)
            QSKIP("cannot mount a small tmpfs here (needs root)");
        lift.emplace([&] { ::umount2(folderName.constData(), MNT_DETACH); });
    }
    const QString path = QDir(folder).filePath(QStringLiteral("list.txt"));
    if (place != Place::NewFile)
        writeFile(path, "old\r\n");
    // Otherwise the save would fail for lack of access instead of lack of room.
    if (::geteuid() == 0) {
        QCOMPARE(::chown(folderName.constData(), NobodyId, NobodyId), 0);
        if (place != Place::NewFile)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), NobodyId, NobodyId), 0);
    }
    if (place == Place::ReadOnlyFolder) {
        QCOMPARE(::chmod(folderName.constData(), 0555), 0);
        unlock.emplace([&] { ::chmod(folderName.constData(), 0755); });
    }
    if (limit == WriteLimit::FileSizeLimit) {
        rlimit old;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // Only the soft limit is lowered, so even an ordinary user may raise it again.
        small.rlim_cur = LimitBytes;
        // By default this signal kills the process. Ignored, it lets the write fail with EFBIG.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // Captures by value, as old and oldHandler are gone when the guard runs.
        lift.emplace([=] {
            ::setrlimit(RLIMIT_FSIZE, &old);
            // Restored after the limit, so no write can meet the limit while the signal is deadly
            // again.
            std::signal(SIGXFSZ, oldHandler);
        });
    }

    {
        // Root may make a file beside the old one in any folder.
        const OrdinaryUser user;
        if (place == Place::ReadOnlyFolder && !OrdinaryUser::isOrdinary())
            QSKIP("runs as root and cannot act as an ordinary user");
        // user ends with this block, so the checks and guards that follow have the original
        // rights, which unmounting needs.
        QCOMPARE(messageOfFailedSave<EWriteError>(path, manyLinks(5000)), message);
    }
    if (place == Place::NewFile) {
        // A half-written new file must be removed, not left behind.
        QVERIFY(entriesOf(folder).isEmpty());
    } else {
        QCOMPARE(readFile(path), QByteArray("old\r\n"));
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("list.txt")});
    }
}

QTEST_GUILESS_MAIN(TestListFile)
#include "tst_listfile.moc"
