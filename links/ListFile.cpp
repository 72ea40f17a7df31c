#include "ListFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringEncoder>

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
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        throw EFCreateError(path);
    keepOwnership(file, path);
    if (file.write(text) != text.size() || !file.commit())
        throw EWriteError();
}
