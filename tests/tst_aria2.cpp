#include "Aria2.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

using State = DownloadOutcome::State;

Q_DECLARE_METATYPE(DownloadOutcome)

namespace {

// aria2's JSON-RPC on 127.0.0.1, as far as these tests need it: each request is kept until
// the test answers it. Anything but a POST (the notifications' WebSocket) is turned away.
class FakeAria2 : public QObject
{
public:
    struct Request
    {
        QTcpSocket *socket;
        QJsonObject body;
    };

    FakeAria2()
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("cannot listen: %s", qPrintable(m_server.errorString()));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *const socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QList<Request> requests; // whole, not answered yet

    void answer(const Request &request, const QJsonValue &result)
    {
        const QByteArray body = QJsonDocument(QJsonObject{{u"id"_qs, request.body.value(u"id")},
                                                          {u"jsonrpc"_qs, u"2.0"_qs},
                                                          {u"result"_qs, result}})
                                    .toJson(QJsonDocument::Compact);
        request.socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
        request.socket->flush();
    }

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &got = m_got[socket];
        got += socket->readAll();
        const qsizetype headersEnd = got.indexOf("\r\n\r\n");
        if (headersEnd < 0)
            return;
        if (!got.startsWith("POST ")) {
            socket->disconnectFromHost();
            return;
        }
        const QByteArray headers = got.first(headersEnd).toLower();
        const qsizetype length = headers.indexOf("content-length:");
        const qsizetype size =
            length < 0 ? 0
                       : headers.mid(length + 15, headers.indexOf('\r', length) - length - 15)
                             .trimmed()
                             .toLongLong();
        if (got.size() < headersEnd + 4 + size)
            return;
        requests.append({socket, QJsonDocument::fromJson(got.mid(headersEnd + 4, size)).object()});
        got.remove(0, headersEnd + 4 + size);
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_got;
};

// A HOME whose ~/.aria2/aria2.conf gives the fake's port.
struct Home
{
    explicit Home(quint16 port)
    {
        QDir(dir.path()).mkpath(u".aria2"_qs);
        QFile conf(dir.path() + u"/.aria2/aria2.conf"_qs);
        if (!conf.open(QIODevice::WriteOnly))
            qFatal("cannot write aria2.conf");
        conf.write("rpc-listen-port=" + QByteArray::number(port) + "\n");
    }
    QTemporaryDir dir;
};

// aria2 answers while the program stands still (stopped, or kept off the processor on a
// loaded machine) for longer than the request may take. The fake is in the program, so its
// answer goes out only as the program runs again, right after the program's overdue timers
// fire: as a real aria2's answer, waiting unread, is read only then.
void answerAfterStandingStill(FakeAria2 &fake, int timeoutMs, const QJsonValue &result)
{
    // What is left of sending the request is done first.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QThread::msleep(timeoutMs + 500);
    QTimer::singleShot(1, &fake, [&fake, result] { fake.answer(fake.requests.first(), result); });
}

const QJsonObject version{{u"version"_qs, u"1.36.0"_qs}};

// The client, its configuration naming the fake's port.
struct ClientOfAFake
{
    FakeAria2 fake;
    Home home{fake.port()};
    Aria2 aria2{{home.dir.path(), {}}, nullptr};
};

} // namespace

class TestAria2 : public QObject
{
    Q_OBJECT

private slots:
    void lookAfterAPause();
    void lookForASilentAria2();
    void handAfterAPause();
};

void TestAria2::lookAfterAPause()
{
    ClientOfAFake client;
    auto &[fake, home, aria2] = client;
    aria2.find();
    QTRY_COMPARE(fake.requests.size(), 1);
    answerAfterStandingStill(fake, Aria2::lookTimeoutMs, version);
    QTRY_VERIFY(aria2.availability() != DownloadManager::Availability::Looking);
    QCOMPARE(aria2.availability(), DownloadManager::Availability::Found);
}

// The look still ends, once the program has run for its time with no answer.
void TestAria2::lookForASilentAria2()
{
    ClientOfAFake client;
    auto &[fake, home, aria2] = client;
    QElapsedTimer looking;
    looking.start();
    aria2.find();
    QTRY_VERIFY_WITH_TIMEOUT(aria2.availability() != DownloadManager::Availability::Looking, 60000);
    QCOMPARE(aria2.availability(), DownloadManager::Availability::NotFound);
    QCOMPARE_GE(looking.elapsed(), Aria2::lookTimeoutMs);
    QCOMPARE(fake.requests.size(), 1);
}

void TestAria2::handAfterAPause()
{
    ClientOfAFake client;
    auto &[fake, home, aria2] = client;
    aria2.find();
    QTRY_COMPARE(fake.requests.size(), 1);
    fake.answer(fake.requests.takeFirst(), version);
    QTRY_COMPARE(aria2.availability(), DownloadManager::Availability::Found);

    qRegisterMetaType<DownloadOutcome>();
    QSignalSpy outcomes(&aria2, &DownloadManager::outcome);
    aria2.hand({{0, u"http://h/a.rar"_qs}});
    QTRY_COMPARE(fake.requests.size(), 1);
    QCOMPARE(fake.requests.first().body.value(u"method"), u"system.multicall"_qs);
    answerAfterStandingStill(fake, Aria2::answerTimeoutMs,
                             QJsonArray{QJsonArray{u"2089b05ecca3d829"_qs}});
    QTRY_VERIFY(!outcomes.isEmpty());
    QCOMPARE(outcomes.first().at(0).toInt(), 0);
    QCOMPARE(outcomes.first().at(1).value<DownloadOutcome>(), (DownloadOutcome{State::Queued, {}}));
}

QTEST_GUILESS_MAIN(TestAria2)
#include "tst_aria2.moc"
