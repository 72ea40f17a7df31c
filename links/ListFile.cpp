#include "ListFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto FileEncoding = "windows-1251";

QString codePointName(QStringView character)
{
    if (character.isEmpty())
        return {};
    const char32_t codePoint = character.size() == 2
                                   ? QChar::surrogateToUcs4(character[0], character[1])
                                   : character[0].unicode();
    return QStringLiteral("U+%1").arg(uint(codePoint), 4, 16, QLatin1Char('0')).toUpper();
}

QStringView firstUnencodableCharacter(QStringView line)
{
    for (qsizetype i = 0; i < line.size();) {
        const bool pair =
            line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate();
        const QStringView character = line.sliced(i, pair ? 2 : 1);
        QStringEncoder probe(FileEncoding, QStringConverter::Flag::Stateless);
        [[maybe_unused]] const QByteArray bytes = probe.encode(character);
        if (probe.hasError())
            return character;
        i += character.size();
    }
    return {};
}

QByteArray encodeLines(const QStringList &lines)
{
    QStringEncoder encoder(FileEncoding, QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        throw Exception(QStringLiteral("The %1 encoding is not available").arg(FileEncoding));

    // Windows-1251 gives one byte for each UTF-16 unit of any text it can hold.
    qsizetype size = 0;
    for (const QString &line : lines)
        size += line.size() + 2;

    QByteArray text(size, Qt::Uninitialized);
    char *end = text.data();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        end = encoder.appendToBuffer(end, lines[i]);
        if (encoder.hasError())
            throw EEncodingError(i + 1, lines[i], firstUnencodableCharacter(lines[i]).toString());
        *end++ = '\r';
        *end++ = '\n';
    }
    return text;
}

// QSaveFile gives the new file the old one's permission bits, but not its owner
// and group. Where we may not change them, the new file is the saver's own.
void keepOwnership(const QSaveFile &file, const QString &path)
{
    struct stat old;
    if (::stat(QFile::encodeName(path).constData(), &old) != 0)
        return;
    [[maybe_unused]] const int kept = ::fchown(file.handle(), old.st_uid, old.st_gid);
}

// Why a file could not be written, as the user is told.
QString reasonOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("на диске нет места");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("нет доступа");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

EWriteError writeError(int error, const QString &outcome)
{
    return EWriteError(QStringLiteral("%1; %2").arg(reasonOf(error), outcome));
}

const auto OldContentKept = QStringLiteral("прежнее содержимое файла сохранено");
const auto OldContentLost = QStringLiteral("прежнее содержимое файла восстановить не удалось");
const auto NoFileMade = QStringLiteral("файл не создан");

// Where no file may be made beside the old one, the old one is written over. Its content is
// kept in memory, and the room for the new text is taken before any of it is written: when
// writing fails all the same, the old content is put back.
void writeInPlace(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw EFCreateError(path, reasonOf(errno));
    struct stat status;
    if (::fstat(file.handle(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // A device or a pipe: there is nothing to keep.
        if (file.write(text) != text.size())
            throw EWriteError(reasonOf(errno));
        return;
    }

    const QByteArray old = file.readAll();
    if (text.size() > old.size()) {
        const int reserved = ::posix_fallocate(file.handle(), old.size(), text.size() - old.size());
        if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG) {
            [[maybe_unused]] const bool trimmed = file.resize(old.size());
            throw writeError(reserved, OldContentKept);
        }
    }
    const auto replace = [&file](const QByteArray &content) {
        return file.seek(0) && file.write(content) == content.size() &&
               file.resize(content.size()) && ::fsync(file.handle()) == 0;
    };
    if (!replace(text)) {
        const int error = errno;
        throw writeError(error, replace(old) ? OldContentKept : OldContentLost);
    }
}

} // namespace

EEncodingError::EEncodingError(qsizetype lineNumber, const QString &line, const QString &character)
    : Exception(QStringLiteral("Line %1 \"%2\" holds the character \"%3\" (%4), which "
                               "Windows-1251 cannot hold")
                    .arg(QString::number(lineNumber), line, character, codePointName(character)))
{}

void SaveListToFile(const QString &path, const QStringList &lines)
{
    const QByteArray text = encodeLines(lines);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const int error = errno;
        if (!QFileInfo::exists(path))
            throw EFCreateError(path, reasonOf(error));
        writeInPlace(path, text);
        return;
    }
    const bool existed = QFileInfo::exists(path);
    keepOwnership(file, path);
    if (file.write(text) != text.size() || !file.commit()) {
        const int error = errno;
        throw writeError(error, existed ? OldContentKept : NoFileMade);
    }
}
