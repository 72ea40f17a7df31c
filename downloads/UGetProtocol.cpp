/*
 * Judges whether uGet's clipboard monitor would also add a link, and builds the list of links that
 * uget-gtk reads. parseUGetSettings() makes the UGetClipboard that ugetMonitorTakes() tests links
 * against, while ugetUri() makes the lines that ugetInputFile() joins. Nothing is kept between
 * calls.
 */
#include "UGetProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace {
// uGet's own, as it writes it on a new profile.
const QString defaultPattern =
    QStringLiteral("BIN|ZIP|GZ|7Z|XZ|Z|TAR|TGZ|BZ2|LZH|A[0-9]?|RAR|R[0-9][0-9]|ISO|RPM|DEB|EXE|"
                   "MSI|APK|3GP|AAC|FLAC|M4A|M4P|MP3|OGG|WAV|WMA|MP4|MKV|WEBM|OGV|AVI|MOV|WMV|"
                   "FLV|F4V|MPG|MPEG|RMVB");

QRegularExpression extensionPattern(const QString &pattern)
{
    // A malformed pattern passes through here; ugetMonitorTakes() then takes no link.
    return QRegularExpression(pattern.isEmpty() ? defaultPattern : pattern,
                              QRegularExpression::CaseInsensitiveOption);
}
} // namespace

UGetClipboard parseUGetSettings(const std::optional<QByteArray> &json)
{
    QJsonParseError error{};
    const QJsonDocument settings = json ? QJsonDocument::fromJson(*json, &error) : QJsonDocument();
    // uGet keeps its defaults when it cannot read the file.
    if (!json || error.error != QJsonParseError::NoError || !settings.isObject())
        return {true, extensionPattern({})};
    // A "Clipboard" that is absent or no object reads as an empty one: monitor off, default
    // pattern.
    const QJsonObject clipboard = settings.object().value(u"Clipboard").toObject();
    return {clipboard.value(u"monitor").toBool(),
            extensionPattern(clipboard.value(u"pattern").toString())};
}

bool ugetMonitorTakes(const UGetClipboard &clipboard, const QString &link)
{
    if (!clipboard.monitor)
        return false;
    const QUrl url(link);
    if (!url.isValid() || url.scheme().isEmpty() || url.isLocalFile())
        return false;
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    // Only what follows the last dot counts: "a.tar.gz" is tested as "gz". Being unanchored, the
    // default pattern also takes "tbz", through its "Z".
    return clipboard.pattern.isValid() && clipboard.pattern.match(name.mid(dot + 1)).hasMatch();
}

QString ugetUri(const QString &link)
{
    const QUrl url(link);
    if (!url.isValid() || url.scheme().isEmpty())
        return link;
    return QString::fromLatin1(url.toEncoded());
}

QByteArray ugetInputFile(const QStringList &uris)
{
    QByteArray file = QByteArrayLiteral("\xEF\xBB\xBF");
    for (const QString &uri : uris) {
        file += uri.toUtf8();
        file += '\n';
    }
    return file;
}
