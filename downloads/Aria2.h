#pragma once

#include "DownloadManager.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QWebSocket>

#include <memory>
#include <optional>

class QNetworkReply;

// aria2, driven over its JSON-RPC interface on this machine (127.0.0.1 or ::1). It is
// looked for on the port its own configuration gives and on those of the front-ends that
// start one; it counts as found once it answers. Links go in system.multicall requests, one
// aria2.addUri a link, one request at a time so that aria2 queues them in list order. Each
// outcome is learned from aria2's notifications as it happens (aria2 forgets old results),
// an error's message from aria2.tellStatus right after.
class Aria2 final : public DownloadManager
{
    Q_OBJECT

public:
    // Where aria2's configuration is: $HOME/.aria2/aria2.conf, else
    // $XDG_CONFIG_HOME/aria2/aria2.conf. The environment's by default.
    struct Places
    {
        QString home;
        QString configHome;
    };
    static Places placesOfEnvironment();

    explicit Aria2(QObject *parent = nullptr);
    Aria2(const Places &places, QObject *parent);
    ~Aria2() override;

    QString name() const override { return QStringLiteral("aria2"); }
    void find() override;
    Availability availability() const override { return m_availability; }
    bool needsSecret() const override { return m_unauthorized; }
    void setSecret(const QString &secret) override;
    void hand(const QList<Link> &links) override;
    bool isIdle() const override;

    // How long aria2 may keep silent on a request before it counts as not answering: a
    // port that takes the connection and never answers ends there. A look for it is
    // shorter. Both are counted in the time the program runs (RunningTimeout).
    static constexpr int answerTimeoutMs = 10000;
    static constexpr int lookTimeoutMs = 2000;
    // The most aria2.addUri calls in one request.
    static constexpr int callsPerRequest = 500;

private:
    struct Endpoint
    {
        QString host;
        quint16 port = 0;
        QString secret;
    };
    struct Search;

    void openNetwork();
    QNetworkReply *post(const Endpoint &endpoint, const QJsonObject &request, int timeoutMs);
    static QJsonArray withToken(const Endpoint &endpoint, const QJsonArray &params);
    void looked(const std::shared_ptr<Search> &search, int candidate, QNetworkReply *reply);
    void settle(const std::shared_ptr<Search> &search);
    void listen();
    void listenEnded();
    void sendNext();
    void answered(QNetworkReply *reply, const QList<Link> &links);
    void lookForUnanswered();
    void adoptUnanswered(const QJsonArray &downloads);
    void notSent(const QList<Link> &links, const QString &why);
    void notified(const QString &message);
    void learn(quint64 gid, const DownloadOutcome &outcome);
    void askStatusSoon(quint64 gid);
    void askStatus();

    const Places m_places;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QWebSocket> m_notifications;
    QTimer m_listenTimeout;
    QTimer m_sendSoon;        // the links of a batch go together
    bool m_listening = false; // the notifications' socket is open or given up on for now
    Availability m_availability = Availability::Looking;
    std::optional<Endpoint> m_endpoint;
    bool m_unauthorized = false;
    QString m_typedSecret; // memory only
    std::shared_ptr<Search> m_search;

    QList<Link> m_queue;
    bool m_sending = false;
    // The latest download of each line, and the line of each download.
    QHash<int, quint64> m_gidOfLine;
    QHash<quint64, int> m_lineOfGid;
    // The links of requests that went unanswered, by line: an aria2 that was frozen may
    // carry them out once it wakes up, so before they go again its downloads are looked
    // through for them.
    QHash<int, QString> m_unanswered;
    // What notifications told of downloads before addUri's answer named them.
    QHash<quint64, DownloadOutcome::State> m_early;
    QList<quint64> m_toAsk; // errors whose message is to be asked for
    QList<quint64> m_unfinished;
    QTimer m_askSoon;
    // Without notifications, the downloads not yet finished are asked about at this pace.
    QTimer m_poll;
};
