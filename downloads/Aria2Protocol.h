#pragma once

#include "DownloadOutcome.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What the program reads of aria2's configuration, and what it makes of aria2's answers:
// functions of their input alone.

struct Aria2Conf
{
    std::optional<quint16> port; // rpc-listen-port
    QString secret;              // rpc-secret
};
// aria2.conf's "key=value" lines; "#" begins a comment line.
Aria2Conf parseAria2Conf(const QByteArray &text);

// The ports to look for aria2 on, most likely first: the configuration's (aria2's default
// without one), then those of the front-ends that start an aria2 of their own and show
// every download in it: Persepolis 6801, Motrix 16800.
QList<quint16> aria2Ports(const Aria2Conf &conf);
constexpr quint16 aria2DefaultPort = 6800;

// A link as a URI, as a drag gives it: what a URI may not hold percent-encoded, a Unicode
// host in its ACE form. Empty for a link that is no valid URL.
QString aria2Uri(const QString &link);

// A GID: 16 hex digits.
std::optional<quint64> parseGid(const QString &gid);
QString gidText(quint64 gid);

// A download's outcome from aria2.tellStatus's answer ("status", "errorCode", "errorMessage").
DownloadOutcome outcomeOfStatus(const QJsonObject &status);
// The state a notification tells of (aria2.onDownloadComplete ...); an error's message comes
// only from tellStatus.
std::optional<DownloadOutcome::State> stateOfNotification(const QString &method);

// A JSON-RPC request, and one call of system.multicall.
QJsonObject rpcRequest(const QString &method, const QJsonArray &params);
QJsonObject multicallEntry(const QString &method, const QJsonArray &params);
