/*
 * Looks for an aria2 on this machine, hands it links in batches over JSON-RPC and reports how each
 * download fares. find() asks several places at once and settle() picks one; hand() queues links
 * and opens the WebSocket, and sendNext() then sends batch after batch, one request at a time,
 * guarded by m_sending. answered() and adoptUnanswered() tie aria2's gids to the caller's lines in
 * two hashes that must stay each other's inverse. News of a gid comes from notifications or from
 * status questions, and both pass through learn(), which drops gids that have no line.
 */
#include "Aria2.h"
#include "Aria2Protocol.h"
#include "RunningTimeout.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

namespace {

// QtInfoMsg is the lowest level shown by default, so the qCDebug messages below appear when the
// category's debug level is switched on.
Q_LOGGING_CATEGORY(lcDownloads, "vantrel.downloads", QtInfoMsg)

// Why links were not sent, as the user reads it.
const QString notRunning = QStringLiteral("aria2 не запущен");
// Used once a search has ended without an aria2; while the first one still runs, hand() says
// notRunning instead.
const QString notFound = QStringLiteral("aria2 не найден");
// answered() recognises this case by comparing the text, so it must stay different from the other
// reasons whyNotSent() can return. The same holds for notRunning in askStatus() and for
// noAnswer().
const QString secretRefused = QStringLiteral("aria2 не принял секрет");
const QString notALink = QStringLiteral("это не ссылка");
// Downloads lost unfinished.
const QString stoppedMidway = QStringLiteral("aria2 остановлен до конца загрузки");
// Given to a download still counted as unfinished when a status question about it brings back no
// status.
const QString forgotten = QStringLiteral("aria2 больше не знает эту загрузку");

// Integer division drops a part of a second: 2500 ms would read as 2.
QString noAnswer()
{
    return QStringLiteral("aria2 не ответил за %1 с").arg(Aria2::answerTimeoutMs / 1000);
}

// An empty object, as from an answer without an error, gives an empty message and so false.
bool isUnauthorized(const QJsonObject &fault)
{
    return fault.value(u"message").toString() == u"Unauthorized";
}

// aria2's own fault is looked at before the network error, since a JSON-RPC fault can come with an
// HTTP error status that says less. Given an empty answer, as askStatus() does, the result rests
// on the network error alone.
QString whyNotSent(QNetworkReply::NetworkError error, const QJsonObject &answer,
                   const QString &errorString)
{
    const QJsonObject fault = answer.value(u"error").toObject();
    if (isUnauthorized(fault))
        return secretRefused;
    if (!fault.isEmpty())
        return QStringLiteral("aria2 отказал: %1").arg(fault.value(u"message").toString());
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
        return notRunning;
    case QNetworkReply::OperationCanceledError: // aborted at its time-out
    case QNetworkReply::TimeoutError:
        return noAnswer();
    default:
        return QStringLiteral("aria2 недоступен: %1").arg(errorString);
    }
}

// The first file wins by existing: if it is there but cannot be opened, the second is not tried
// and the result is a default Aria2Conf, as when neither exists.
Aria2Conf readConf(const Aria2::Places &places)
{
    QString path = places.home + u"/.aria2/aria2.conf"_qs;
    if (!QFile::exists(path)) {
        const QString configHome =
            places.configHome.isEmpty() ? places.home + u"/.config"_qs : places.configHome;
        path = configHome + u"/aria2/aria2.conf"_qs;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A longer file is cut at 262144 bytes, and settings after that are not seen.
    constexpr qint64 enough = 256 * 1024;
    return parseAria2Conf(file.read(enough));
}

bool isFinished(DownloadOutcome::State state)
{
    using State = DownloadOutcome::State;
    return state == State::Downloaded || state == State::Failed || state == State::Removed;
}

} // namespace

// The state of one round of questions, shared by its replies' handlers and m_search. It outlives
// its replacement by a newer search, so a late reply still has a candidate to write to.
struct Aria2::Search
{
    // Unauthorized counts as found, since refusing the secret shows that aria2 is there. Silent
    // covers the rest: no answer, no JSON, or another fault.
    enum class Result { Pending, Answered, Unauthorized, Silent };
    struct Candidate
    {
        Endpoint endpoint;
        Result result = Result::Pending;
    };
    QList<Candidate> candidates; // the likeliest first
    // Set once a choice or a failure was announced; replies that come later must not announce it
    // again.
    bool settled = false;
};

// An unset variable gives an empty configHome, for which readConf() takes .config in the home
// directory.
Aria2::Places Aria2::placesOfEnvironment()
{
    return {QDir::homePath(), qEnvironmentVariable("XDG_CONFIG_HOME")};
}

Aria2::Aria2(QObject *parent) : Aria2(placesOfEnvironment(), parent) {}

Aria2::Aria2(const Places &places, QObject *parent) : DownloadManager(parent), m_places(places)
{
    m_listenTimeout.setSingleShot(true);
    // m_notifications does not exist yet at this point. The timer is started by listen(), which
    // runs after openNetwork() has made the socket.
    connect(&m_listenTimeout, &QTimer::timeout, this, [this] { m_notifications->abort(); });
    m_sendSoon.setSingleShot(true);
    connect(&m_sendSoon, &QTimer::timeout, this, &Aria2::sendNext);
    m_askSoon.setSingleShot(true);
    connect(&m_askSoon, &QTimer::timeout, this, &Aria2::askStatus);
    // With no open WebSocket, this asks after the unfinished downloads once a second. It runs only
    // while there are some: learn() stops it when the last one finishes.
    m_poll.setInterval(1000);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        for (const quint64 gid : std::as_const(m_unfinished))
            askStatusSoon(gid);
    });
}

// Made on first use, after the window is drawn: Qt's network and WebSocket objects cost
// more to make than the rest of the start.
void Aria2::openNetwork()
{
    // Both find() and hand() come through here; a second pass must not replace the objects, or
    // replies and the socket in use would be lost.
    if (m_network)
        return;
    m_network = std::make_unique<QNetworkAccessManager>();
    m_notifications = std::make_unique<QWebSocket>();
    // Only this machine is asked; a proxy would take the requests elsewhere.
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_notifications->setProxy(QNetworkProxy::NoProxy);
    connect(m_notifications.get(), &QWebSocket::textMessageReceived, this, &Aria2::notified);
    // The poll can stop because notifications take over. The unfinished downloads are asked about
    // once more, since a change between the last poll and this moment would otherwise stay
    // unknown.
    connect(m_notifications.get(), &QWebSocket::connected, this, [this] {
        m_listenTimeout.stop();
        m_poll.stop();
        m_listening = true;
        qCDebug(lcDownloads) << "aria2's notifications are open";
        // What happened while nobody listened.
        for (const quint64 gid : std::as_const(m_unfinished))
            askStatusSoon(gid);
        sendNext();
    });
    connect(m_notifications.get(), &QWebSocket::disconnected, this, &Aria2::listenEnded);
    connect(m_notifications.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
            this, [this] {
                // An error that leaves the socket in another state is not yet the end of
                // listening; the disconnected signal tells of that.
                if (m_notifications->state() == QAbstractSocket::UnconnectedState)
                    listenEnded();
            });
}

Aria2::~Aria2()
{
    // Requests still out end with the object; their answers are nobody's. Downloads in
    // aria2 stay as they are.
    if (!m_network)
        return;
    // The network objects are destroyed after this body, and signals they send then would run
    // handlers on a half-destroyed object. The replies are found as children of the access
    // manager.
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>())
        reply->disconnect(this);
    m_notifications->disconnect(this);
}

// May be called again at any time. The new search replaces m_search, so an older one can no longer
// settle, and m_endpoint stays in use until the new one finds something.
void Aria2::find()
{
    openNetwork();
    const Aria2Conf conf = readConf(m_places);
    const quint16 confPort = conf.port.value_or(aria2DefaultPort);
    auto search = std::make_shared<Search>();
    for (const quint16 port : aria2Ports(conf)) {
        // The secret goes only to the aria2 it belongs to.
        QString secret = port == confPort ? conf.secret : QString();
        // A typed secret beats the one in the configuration, but just for the port where aria2 was
        // found before; the other ports do not get to see it.
        if (!m_typedSecret.isEmpty() && m_endpoint && m_endpoint->port == port)
            secret = m_typedSecret;
        for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("::1")})
            search->candidates.append(Search::Candidate{Endpoint{host, port, secret}});
    }
    m_search = search;
    // The questions go out together, so silent candidates cost one time-out and not one each. The
    // list is complete before the first post, which keeps the indexes held by the handlers valid.
    for (int candidate = 0; candidate < search->candidates.size(); ++candidate) {
        const Endpoint &endpoint = search->candidates.at(candidate).endpoint;
        QNetworkReply *const reply = post(
            endpoint, rpcRequest(u"aria2.getVersion"_qs, withToken(endpoint, {})), lookTimeoutMs);
        connect(reply, &QNetworkReply::finished, this,
                [this, search, candidate, reply] { looked(search, candidate, reply); });
    }
}

void Aria2::looked(const std::shared_ptr<Search> &search, int candidate, QNetworkReply *reply)
{
    reply->deleteLater();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    Search::Candidate &looked = search->candidates[candidate];
    looked.result = answer.contains(u"result") ? Search::Result::Answered
                    : isUnauthorized(answer.value(u"error").toObject())
                        ? Search::Result::Unauthorized
                        : Search::Result::Silent;
    if (looked.result == Search::Result::Answered) {
        qCDebug(lcDownloads).nospace()
            << "aria2 " << answer.value(u"result").toObject().value(u"version").toString()
            << " answers on " << looked.endpoint.host << " port " << looked.endpoint.port;
    }
    // A reply of a replaced search is still recorded in that search, but must not move m_endpoint.
    if (search == m_search)
        settle(search);
}

// Runs after each reply and walks the candidates in order of preference. Pending, Answered waits
// for the first; Silent, Answered takes the second; Unauthorized, Answered takes the first, though
// it wants a secret.
void Aria2::settle(const std::shared_ptr<Search> &search)
{
    if (search->settled)
        return;
    for (const Search::Candidate &candidate : std::as_const(search->candidates)) {
        if (candidate.result == Search::Result::Pending)
            return; // a likelier one may still answer
        if (candidate.result == Search::Result::Silent)
            continue;
        search->settled = true;
        // A new secret alone is no move: the WebSocket is opened without one and can stay open.
        const bool moved = !m_endpoint || m_endpoint->host != candidate.endpoint.host ||
                           m_endpoint->port != candidate.endpoint.port;
        m_endpoint = candidate.endpoint;
        m_unauthorized = candidate.result == Search::Result::Unauthorized;
        m_availability = Availability::Found;
        qCInfo(lcDownloads).nospace()
            << "aria2 found on " << m_endpoint->host << " port " << m_endpoint->port
            << (m_unauthorized ? ", asking for a secret" : "");
        // m_endpoint is already the new one here, as it must be: ending the socket leads through
        // listenEnded() to sendNext(), which posts to m_endpoint.
        if (moved && m_notifications->state() != QAbstractSocket::UnconnectedState)
            m_notifications->abort(); // opened again on the next hand
        emit availabilityChanged();
        return;
    }
    // Reached when all candidates are Silent. m_endpoint is not cleared, so after an earlier
    // success hand() goes on trying that place.
    search->settled = true;
    m_availability = Availability::NotFound;
    qCInfo(lcDownloads) << "aria2 not found";
    emit availabilityChanged();
}

// The endpoint's secret is changed at once so that requests sent before the search settles carry
// it too. m_typedSecret must be set before find(), which reads it.
void Aria2::setSecret(const QString &secret)
{
    m_typedSecret = secret;
    if (m_endpoint)
        m_endpoint->secret = secret;
    m_unauthorized = false;
    find(); // tells whether aria2 takes it
}

// timeoutMs limits the silence, not the whole exchange, because progress in either direction
// starts it anew: with 5000 ms, an answer arriving in pieces 3 s apart is not cut off. A time-out
// aborts the reply, which still emits finished, so callers need just that one handler, and they
// must delete the reply there.
QNetworkReply *Aria2::post(const Endpoint &endpoint, const QJsonObject &request, int timeoutMs)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(endpoint.host);
    url.setPort(endpoint.port);
    url.setPath(QStringLiteral("/jsonrpc"));
    QNetworkRequest post(url);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *const reply =
        m_network->post(post, QJsonDocument(request).toJson(QJsonDocument::Compact));
    // Not the request's own transfer time-out: after a pause of the program longer than that,
    // it ended requests whose answers had come meanwhile, and a running aria2 was not found.
    auto *const silence = new RunningTimeout(reply);
    connect(silence, &RunningTimeout::timeout, reply, &QNetworkReply::abort);
    const auto heard = [silence, timeoutMs] { silence->start(timeoutMs); };
    connect(reply, &QNetworkReply::uploadProgress, silence, heard);
    connect(reply, &QNetworkReply::downloadProgress, silence, heard);
    connect(reply, &QNetworkReply::finished, silence, &RunningTimeout::stop);
    silence->start(timeoutMs);
    return reply;
}

// aria2 expects the token as the first parameter: 0, 100000, keys become token, 0, 100000, keys.
// In a system.multicall each inner call carries its own token and the outer request has none.
QJsonArray Aria2::withToken(const Endpoint &endpoint, const QJsonArray &params)
{
    if (endpoint.secret.isEmpty())
        return params;
    QJsonArray tokened{u"token:"_qs + endpoint.secret};
    for (const QJsonValue &param : params)
        tokened.append(param);
    return tokened;
}

// Without an endpoint the links are refused at once, inside this call. Otherwise they wait in
// m_queue, and their outcomes come after it has returned.
void Aria2::hand(const QList<Link> &links)
{
    if (!m_endpoint) {
        notSent(links, m_availability == Availability::Looking ? notRunning : notFound);
        if (isIdle())
            emit idle();
        return;
    }
    m_queue.append(links);
    openNetwork();
    listen();
    // Read after listen(), which clears m_listening when it has to open the socket; then the
    // opening or its failure starts the sending. The zero timer lets several calls in one turn of
    // the event loop share a batch.
    if (m_listening)
        m_sendSoon.start(0);
}

// Idle speaks of handing over links: downloads still running in aria2 and status questions under
// way do not count.
bool Aria2::isIdle() const
{
    return !m_sending && m_queue.isEmpty();
}

// Notifications come over a WebSocket at the same place. Links wait until it is open, so
// that no outcome goes by unheard, or until it is given up on.
void Aria2::listen()
{
    if (m_notifications->state() != QAbstractSocket::UnconnectedState)
        return;
    // From here until the socket opens or is given up on, hand() leaves its links in the queue.
    m_listening = false;
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(m_endpoint->host);
    url.setPort(m_endpoint->port);
    url.setPath(QStringLiteral("/jsonrpc"));
    m_notifications->open(url);
    m_listenTimeout.start(lookTimeoutMs);
}

void Aria2::listenEnded()
{
    if (m_listening && m_notifications->state() != QAbstractSocket::UnconnectedState)
        return;
    m_listenTimeout.stop();
    // So m_listening means that links need not wait, not that the socket is open. That is why
    // answered() and adoptUnanswered() also check the socket's state before they do without the
    // poll.
    m_listening = true; // links go on without notifications; outcomes are asked for
    qCDebug(lcDownloads) << "aria2's notifications are closed";
    if (!m_unfinished.isEmpty())
        m_poll.start();
    sendNext();
}

// May be called at any moment: it does nothing while a request is out, and each answer calls it
// again. If callsPerRequest were 100, 250 links would go as 100, 100 and 50, each batch after the
// answer to the one before.
void Aria2::sendNext()
{
    if (m_sending || !m_endpoint)
        return;
    // A line handed again after a time-out may already be in aria2, and sending it blindly could
    // download it twice. adoptUnanswered() forgets these lines whether it finds them or not, so
    // this does not repeat for them.
    if (std::any_of(m_queue.cbegin(), m_queue.cend(),
                    [this](const Link &link) { return m_unanswered.contains(link.line); })) {
        lookForUnanswered();
        return;
    }
    while (!m_queue.isEmpty()) {
        const QList<Link> links =
            m_queue.first(std::min<qsizetype>(callsPerRequest, m_queue.size()));
        // The batch leaves the queue before it is sent; if the request fails, answered() still has
        // its links from the handler.
        m_queue.remove(0, links.size());
        QJsonArray calls;
        QList<Link> sent;
        for (const Link &link : links) {
            const QString uri = aria2Uri(link.link);
            if (uri.isEmpty()) {
                notSent({link}, notALink);
                continue;
            }
            calls.append(
                multicallEntry(u"aria2.addUri"_qs,
                               withToken(*m_endpoint, QJsonArray{QJsonValue(QJsonArray{uri})})));
            // Kept in step with calls, because answered() matches results to links by position.
            // Links refused above are in neither.
            sent.append(link);
        }
        // The loop goes round again just for a batch in which no link was usable.
        if (sent.isEmpty())
            continue;
        m_sending = true;
        qCDebug(lcDownloads) << "handing" << sent.size() << "links to aria2";
        QNetworkReply *const reply =
            post(*m_endpoint, rpcRequest(u"system.multicall"_qs, QJsonArray{QJsonValue(calls)}),
                 answerTimeoutMs);
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, sent] { answered(reply, sent); });
        return;
    }
    // No addUri is waiting for its answer now, so gids heard early and not claimed belong to
    // downloads of others.
    m_early.clear();
    emit idle();
}

void Aria2::answered(QNetworkReply *reply, const QList<Link> &links)
{
    reply->deleteLater();
    // Must come before the calls to sendNext() below, which would return at once while it is set.
    m_sending = false;
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonArray results = answer.value(u"result").toArray();
    // With a different number of results, none can be matched to its link, so the whole batch
    // counts as failed.
    if (!answer.contains(u"result") || results.size() != links.size()) {
        // The rest would fare alike, each after as long a wait.
        const QString why = whyNotSent(reply->error(), answer, reply->errorString());
        if (why == secretRefused && !m_unauthorized) {
            m_unauthorized = true;
            emit availabilityChanged();
        }
        // After a time-out aria2 may have taken the links all the same. They are remembered by
        // line, for sendNext() to look for them if the line is handed again.
        if (why == noAnswer()) {
            for (const Link &link : links)
                m_unanswered.insert(link.line, aria2Uri(link.link));
        }
        // The queue is emptied before the outcomes are emitted, so links that a slot hands over in
        // response are kept and sent by sendNext() below.
        const QList<Link> unsent = links + std::exchange(m_queue, {});
        qCInfo(lcDownloads).nospace() << unsent.size() << " links not sent: " << why;
        notSent(unsent, why);
        sendNext();
        return;
    }
    bool unauthorized = false;
    for (qsizetype i = 0; i < links.size(); ++i) {
        const Link &link = links.at(i);
        const QJsonValue result = results.at(i);
        // A multicall wraps each success in an array of one value, while a fault is a bare object.
        // For a fault toArray() is empty and at(0) undefined, which leaves no gid.
        const std::optional<quint64> gid = parseGid(result.toArray().at(0).toString());
        if (!gid) {
            const QJsonObject fault = result.toObject();
            unauthorized |= isUnauthorized(fault);
            notSent(
                {link},
                isUnauthorized(fault)
                    ? secretRefused
                    : QStringLiteral("aria2 отказал: %1").arg(fault.value(u"message").toString()));
            continue;
        }
        // A line handed again gives up its earlier gid; otherwise late news of the old download
        // would be reported for the new one.
        m_lineOfGid.remove(m_gidOfLine.value(link.line));
        m_gidOfLine.insert(link.line, *gid);
        m_lineOfGid.insert(*gid, link.line);
        // aria2 can announce a download before its addUri is answered. If its completion was heard
        // early, the line becomes Downloaded at once and is not followed; if nothing was heard,
        // take() gives the default state, and Sending is turned into Queued.
        const DownloadOutcome::State state = m_early.take(*gid);
        if (!isFinished(state))
            m_unfinished.append(*gid);
        learn(*gid,
              {state == DownloadOutcome::State::Sending ? DownloadOutcome::State::Queued : state,
               {}});
    }
    if (unauthorized && !m_unauthorized) {
        m_unauthorized = true;
        emit availabilityChanged();
    }
    if (!m_listening || m_notifications->state() != QAbstractSocket::ConnectedState) {
        if (!m_unfinished.isEmpty())
            m_poll.start();
    }
    sendNext();
}

// Asks aria2 for every download it holds, to find those of unanswered requests among them.
void Aria2::lookForUnanswered()
{
    const QJsonArray keys{u"gid"_qs, u"status"_qs, u"errorCode"_qs, u"errorMessage"_qs,
                          u"files"_qs};
    // The most downloads asked for from the waiting list and from the stopped list, each from
    // offset 0; tellActive takes no such range.
    const int most = 100000;
    const QJsonArray calls{
        multicallEntry(u"aria2.tellActive"_qs, withToken(*m_endpoint, {QJsonValue(keys)})),
        multicallEntry(u"aria2.tellWaiting"_qs, withToken(*m_endpoint, {0, most, keys})),
        multicallEntry(u"aria2.tellStopped"_qs, withToken(*m_endpoint, {0, most, keys}))};
    // Holds back the handing until the search is over, and lets notified() keep news of gids that
    // may be adopted.
    m_sending = true;
    QNetworkReply *const reply =
        post(*m_endpoint, rpcRequest(u"system.multicall"_qs, QJsonArray{QJsonValue(calls)}),
             answerTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_sending = false;
        // A failed request or a fault adds nothing here. With an empty list no line is adopted,
        // and sendNext() hands the links as usual.
        QJsonArray downloads;
        for (const QJsonValue result :
             QJsonDocument::fromJson(reply->readAll()).object().value(u"result").toArray()) {
            for (const QJsonValue download : result.toArray().at(0).toArray())
                downloads.append(download);
        }
        adoptUnanswered(downloads);
        sendNext();
    });
}

// A download of aria2's that is none of the lines' and has the link of a line whose request
// went unanswered is that line's: it is followed rather than handed again.
void Aria2::adoptUnanswered(const QJsonArray &downloads)
{
    // The same link may be in aria2 several times. Each match is erased once used, so two lines
    // with one link get two different downloads.
    QMultiHash<QString, QJsonObject> byUri;
    for (const QJsonValue download : downloads) {
        const QJsonObject status = download.toObject();
        const std::optional<quint64> gid = parseGid(status.value(u"gid").toString());
        // A gid that already has a line must not be given to a second one.
        if (!gid || m_lineOfGid.contains(*gid))
            continue;
        const QJsonArray uris =
            status.value(u"files").toArray().at(0).toObject().value(u"uris").toArray();
        if (!uris.isEmpty())
            byUri.insert(uris.at(0).toObject().value(u"uri").toString(), status);
    }
    qsizetype adopted = 0;
    for (auto link = m_queue.begin(); link != m_queue.end();) {
        // Taken out in any case, found or not. A line that was not waiting for an answer gives an
        // empty string and stays in the queue to be sent.
        const QString uri = m_unanswered.take(link->line);
        const auto found = uri.isEmpty() ? byUri.end() : byUri.find(uri);
        if (found == byUri.end()) {
            ++link;
            continue;
        }
        const QJsonObject status = *found;
        byUri.erase(found);
        const quint64 gid = *parseGid(status.value(u"gid").toString());
        m_lineOfGid.remove(m_gidOfLine.value(link->line));
        m_gidOfLine.insert(link->line, gid);
        m_lineOfGid.insert(gid, link->line);
        DownloadOutcome outcome = outcomeOfStatus(status);
        // A notification heard while aria2's answer was on its way may tell of its end.
        if (const DownloadOutcome::State heard = m_early.take(gid);
            !isFinished(outcome.state) && isFinished(heard)) {
            outcome = {heard, {}};
            // The notification brought no reason for the failure; the status question fetches it.
            if (heard == DownloadOutcome::State::Failed)
                askStatusSoon(gid);
        }
        if (!isFinished(outcome.state))
            m_unfinished.append(gid);
        learn(gid, outcome);
        link = m_queue.erase(link);
        ++adopted;
    }
    qCDebug(lcDownloads) << adopted << "links of unanswered requests found in aria2";
    if (adopted > 0 &&
        (!m_listening || m_notifications->state() != QAbstractSocket::ConnectedState) &&
        !m_unfinished.isEmpty())
        m_poll.start();
}

// Also drops the gid of an earlier handing, in both hashes, so that news of that download cannot
// overwrite the outcome told here.
void Aria2::notSent(const QList<Link> &links, const QString &why)
{
    for (const Link &link : links) {
        m_lineOfGid.remove(m_gidOfLine.take(link.line));
        emit outcome(link.line, {DownloadOutcome::State::NotSent, why});
    }
}

void Aria2::notified(const QString &message)
{
    const QJsonObject notification = QJsonDocument::fromJson(message.toUtf8()).object();
    const std::optional<DownloadOutcome::State> state =
        stateOfNotification(notification.value(u"method").toString());
    if (!state)
        return;
    for (const QJsonValue &param : notification.value(u"params").toArray()) {
        const std::optional<quint64> gid = parseGid(param.toObject().value(u"gid").toString());
        if (!gid)
            continue;
        // A gid without a line is kept while a request is out, since the answer may yet claim it;
        // at other times it is ignored as someone else's.
        if (m_lineOfGid.contains(*gid))
            learn(*gid, {*state, {}});
        else if (m_sending)
            m_early.insert(*gid, *state); // maybe one of ours, before its addUri answered
        if (*state == DownloadOutcome::State::Failed)
            askStatusSoon(*gid);
    }
}

// May report one gid more than once: a failure comes first without a reason from the notification,
// then with one from the status. m_unfinished is brought up to date before the signal, so slots
// see the new state.
void Aria2::learn(quint64 gid, const DownloadOutcome &outcome)
{
    const auto line = m_lineOfGid.constFind(gid);
    if (line == m_lineOfGid.cend())
        return;
    if (isFinished(outcome.state))
        m_unfinished.removeOne(gid);
    if (m_unfinished.isEmpty())
        m_poll.stop();
    // The parameter hides the signal of the same name, hence this->.
    emit this->outcome(*line, outcome);
}

// A gid already waiting is not added twice, and the zero timer gathers requests from one turn of
// the event loop into a single multicall.
void Aria2::askStatusSoon(quint64 gid)
{
    if (!m_toAsk.contains(gid))
        m_toAsk.append(gid);
    if (!m_askSoon.isActive())
        m_askSoon.start(0);
}

void Aria2::askStatus()
{
    if (!m_endpoint || m_toAsk.isEmpty())
        return;
    // What exceeds one request stays in m_toAsk and is asked after this answer, at the end of the
    // handler.
    const QList<quint64> gids = m_toAsk.first(std::min<qsizetype>(callsPerRequest, m_toAsk.size()));
    m_toAsk.remove(0, gids.size());
    const QJsonArray keys{u"status"_qs, u"errorCode"_qs, u"errorMessage"_qs};
    QJsonArray calls;
    for (const quint64 gid : gids)
        calls.append(
            multicallEntry(u"aria2.tellStatus"_qs, withToken(*m_endpoint, {gidText(gid), keys})));
    QNetworkReply *const reply =
        post(*m_endpoint, rpcRequest(u"system.multicall"_qs, QJsonArray{QJsonValue(calls)}),
             answerTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply, gids] {
        reply->deleteLater();
        // Judged by the network error alone. A time-out is not taken for aria2's end: it brings no
        // results either, so the downloads stay unfinished.
        if (whyNotSent(reply->error(), {}, {}) == notRunning) {
            // aria2 ended with them: they are over, though unfinished.
            for (const quint64 gid : gids) {
                // The list was copied when the question went out; a download that finished since
                // then keeps its outcome.
                if (m_unfinished.contains(gid))
                    learn(gid, {DownloadOutcome::State::Failed, stoppedMidway});
            }
        }
        const QJsonArray results =
            QJsonDocument::fromJson(reply->readAll()).object().value(u"result").toArray();
        // Results are matched to gids by position, and a short or missing list leaves the
        // remaining gids as they were.
        for (qsizetype i = 0; i < std::min(results.size(), gids.size()); ++i) {
            const QJsonObject status = results.at(i).toArray().at(0).toObject();
            if (!status.isEmpty())
                learn(gids.at(i), outcomeOfStatus(status));
            else if (m_unfinished.contains(gids.at(i)))
                learn(gids.at(i), {DownloadOutcome::State::Failed, forgotten});
            // A finished result aria2 no longer keeps leaves what its notification told.
        }
        if (!m_toAsk.isEmpty())
            askStatus();
    });
}
