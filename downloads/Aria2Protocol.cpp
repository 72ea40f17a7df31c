/*
 * Translates between aria2's text and JSON and the program's own types, keeping no state between
 * calls. Configuration text becomes a port and a secret, and the port heads the list of ports to
 * try. Links are turned into URIs, GIDs go back and forth between text and number, and status
 * answers and notification names are reduced to download states. The two builders at the end shape
 * the JSON sent to aria2.
 */
#include "Aria2Protocol.h"

#include <QUrl>

#include <algorithm>

Aria2Conf parseAria2Conf(const QByteArray &text)
{
    Aria2Conf conf;
    // A key given twice keeps its last line's value. Trimming also drops the "\r" of a file with
    // CRLF line ends.
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        // Drops a line without "=" as well as one with nothing before it. Only the first "="
        // splits, so a secret may contain more of them.
        if (equals <= 0)
            continue;
        const QByteArray key = line.first(equals).trimmed();
        const QByteArray value = line.sliced(equals + 1).trimmed();
        if (key == "rpc-listen-port") {
            bool ok = false;
            const uint port = value.toUInt(&ok);
            // Port 0, 70000 or a word clears the port, even one read from an earlier line, and
            // aria2Ports() then begins with the default.
            conf.port = ok && port > 0 && port <= 65535 ? std::optional<quint16>(quint16(port))
                                                        : std::nullopt;
        } else if (key == "rpc-secret") {
            conf.secret = QString::fromUtf8(value);
        }
    }
    return conf;
}

QList<quint16> aria2Ports(const Aria2Conf &conf)
{
    QList<quint16> ports{conf.port.value_or(aria2DefaultPort)};
    // A configured 6801 gives 6801, 6800, 16800: no port is tried twice.
    for (const quint16 port : {aria2DefaultPort, quint16(6801), quint16(16800)}) {
        if (!ports.contains(port))
            ports.append(port);
    }
    return ports;
}

QString aria2Uri(const QString &link)
{
    const QUrl url(link);
    // "example.com/a" is a valid relative URL to QUrl, so the scheme is checked as well.
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    return QString::fromLatin1(url.toEncoded());
}

std::optional<quint64> parseGid(const QString &gid)
{
    // The number parser alone would also take a shorter text such as "1f".
    if (gid.size() != 16)
        return std::nullopt;
    bool ok = false;
    const quint64 value = gid.toULongLong(&ok, 16);
    return ok ? std::optional(value) : std::nullopt;
}

QString gidText(quint64 gid)
{
    // Zero padding keeps the 16 digits parseGid() insists on: 0x1f becomes "000000000000001f".
    return QStringLiteral("%1").arg(gid, 16, 16, QLatin1Char('0'));
}

DownloadOutcome outcomeOfStatus(const QJsonObject &status)
{
    using State = DownloadOutcome::State;
    const QString word = status.value(u"status").toString();
    if (word == u"complete")
        return {State::Downloaded, {}};
    if (word == u"active")
        return {State::Downloading, {}};
    if (word == u"waiting")
        return {State::Queued, {}};
    if (word == u"paused")
        return {State::Paused, {}};
    if (word == u"removed")
        return {State::Removed, {}};
    // Reached by "error" and by an unknown or absent status alike. simplified() folds line breaks
    // into single spaces.
    QString message = status.value(u"errorMessage").toString().simplified();
    if (message.isEmpty()) {
        const QString code = status.value(u"errorCode").toString();
        message = code.isEmpty() ? QStringLiteral("причина не сообщена")
                                 : QStringLiteral("код ошибки %1").arg(code);
    }
    return {State::Failed, message};
}

std::optional<DownloadOutcome::State> stateOfNotification(const QString &method)
{
    using State = DownloadOutcome::State;
    if (method == u"aria2.onDownloadStart")
        return State::Downloading;
    if (method == u"aria2.onDownloadPause")
        return State::Paused;
    if (method == u"aria2.onDownloadComplete" || method == u"aria2.onBtDownloadComplete")
        return State::Downloaded;
    if (method == u"aria2.onDownloadError")
        return State::Failed;
    if (method == u"aria2.onDownloadStop")
        return State::Removed;
    return std::nullopt;
}

QJsonObject rpcRequest(const QString &method, const QJsonArray &params)
{
    return {{u"jsonrpc"_qs, u"2.0"_qs},
            {u"id"_qs, u"vantrel"_qs},
            {u"method"_qs, method},
            {u"params"_qs, params}};
}

QJsonObject multicallEntry(const QString &method, const QJsonArray &params)
{
    return {{u"methodName"_qs, method}, {u"params"_qs, params}};
}
