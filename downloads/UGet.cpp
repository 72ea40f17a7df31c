#include "UGet.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTcpSocket>

namespace {

Q_LOGGING_CATEGORY(lcDownloads, "vantrel.downloads", QtInfoMsg)

// Why links were not handed over, as the user reads it.
const QString notRunning = QStringLiteral("uGet не запущен");
const QString notInstalled = QStringLiteral("uget-gtk не найден");
const QString tooLong = QStringLiteral("uGet не берёт ссылки длиннее 8 КБ");

QString noAnswer(int timeoutMs)
{
    return QStringLiteral("uget-gtk не ответил за %1 с").arg(timeoutMs / 1000);
}

} // namespace

UGet::Places UGet::placesOfEnvironment()
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = QDir::homePath() + u"/.config"_qs;
    return {configHome};
}

UGet::UGet(QObject *parent) : UGet(placesOfEnvironment(), parent) {}

UGet::UGet(const Places &places, QObject *parent) : DownloadManager(parent), m_places(places)
{
    m_sendSoon.setSingleShot(true);
    connect(&m_sendSoon, &QTimer::timeout, this, &UGet::sendNext);
    m_answerTimeout.setSingleShot(true);
    m_answerTimeout.setInterval(m_places.answerTimeoutMs);
}

UGet::~UGet()
{
    // A uget-gtk still handing links over ends with the program; what it handed is uGet's.
    if (m_process)
        m_process->disconnect(this);
}

void UGet::find()
{
    readSettings();
    m_program = QStandardPaths::findExecutable(m_places.program);
    if (m_program.isEmpty()) {
        qCInfo(lcDownloads) << "uGet not found:" << m_places.program << "is not installed";
        setAvailability(Availability::NotFound);
        return;
    }
    const int looks = ++m_looks;
    look([this, looks](bool listening) {
        if (looks != m_looks)
            return; // a later look tells
        qCInfo(lcDownloads) << (listening ? "uGet found, listening on port" : "uGet not running:")
                            << m_places.port;
        setAvailability(listening ? Availability::Found : Availability::NotFound);
    });
}

// uGet writes its settings only when it ends or is told to save them; they are read, never
// written.
void UGet::readSettings()
{
    QFile file(m_places.configHome + u"/uGet/Setting.json"_qs);
    if (!file.open(QIODevice::ReadOnly)) {
        m_clipboard = parseUGetSettings(file.exists() ? QByteArray() : std::optional<QByteArray>());
        return;
    }
    constexpr qint64 enough = 1024 * 1024;
    m_clipboard = parseUGetSettings(file.read(enough));
}

bool UGet::takesFromClipboard(const QString &link) const
{
    return ugetMonitorTakes(m_clipboard, link);
}

// A connection and nothing sent, as uget-gtk itself looks for a running uGet.
void UGet::look(std::function<void(bool listening)> answer)
{
    auto *const socket = new QTcpSocket(this);
    auto *const timeout = new QTimer(socket);
    socket->setProxy(QNetworkProxy::NoProxy);
    auto answered = [socket, timeout, answer = std::move(answer)](bool listening) {
        timeout->stop();
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        answer(listening);
    };
    connect(socket, &QTcpSocket::connected, this, [answered] { answered(true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [answered] { answered(false); });
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, this, [answered] { answered(false); });
    timeout->start(lookTimeoutMs);
    socket->connectToHost(QStringLiteral("127.0.0.1"), m_places.port);
}

void UGet::setAvailability(Availability availability)
{
    if (std::exchange(m_availability, availability) != availability)
        emit availabilityChanged();
}

void UGet::hand(const QList<Link> &links)
{
    m_queue.append(links);
    if (!m_sending)
        m_sendSoon.start(0);
}

bool UGet::isIdle() const
{
    return !m_sending && m_queue.isEmpty();
}

// One uget-gtk at a time, each with every link waiting: uGet adds them in the order it gets
// them.
void UGet::sendNext()
{
    if (m_sending)
        return;
    if (m_queue.isEmpty()) {
        emit idle();
        return;
    }
    if (m_program.isEmpty())
        m_program = QStandardPaths::findExecutable(m_places.program);
    if (m_program.isEmpty()) {
        notSent(std::exchange(m_queue, {}), notInstalled);
        emit idle();
        return;
    }
    m_sending = true;
    // Looked for before every uget-gtk: one that finds no uGet becomes one.
    look([this](bool listening) {
        setAvailability(listening ? Availability::Found : Availability::NotFound);
        QList<Link> links = std::exchange(m_queue, {});
        if (!listening) {
            qCInfo(lcDownloads).nospace() << links.size() << " links not sent: uGet not running";
            notSent(links, notRunning);
            m_sending = false;
            sendNext();
            return;
        }
        start(links);
    });
}

void UGet::start(const QList<Link> &links)
{
    QList<Link> sent;
    QStringList uris;
    for (const Link &link : links) {
        const QString uri = ugetUri(link.link);
        if (uri.toUtf8().size() > ugetMaxLineBytes) {
            notSent({link}, tooLong);
            continue;
        }
        sent.append(link);
        uris.append(uri);
    }
    if (sent.isEmpty()) {
        m_sending = false;
        sendNext();
        return;
    }
    m_file = std::make_unique<QTemporaryFile>(QDir::tempPath() + u"/vantrel-uget-XXXXXX.txt"_qs);
    if (!m_file->open() || m_file->write(ugetInputFile(uris)) < 0 || !m_file->flush()) {
        ended(sent, QStringLiteral("не записать список ссылок: %1").arg(m_file->errorString()));
        return;
    }
    m_file->close();
    qCDebug(lcDownloads) << "handing" << sent.size() << "links to uGet";
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_program);
    m_process->setArguments({QStringLiteral("--quiet"), u"--input-file="_qs + m_file->fileName()});
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    // A uget-gtk that finds no uGet (one that ended since the look) becomes one itself,
    // window and all, and keeps the links. Without a display it cannot, and fails at once.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_process->setProcessEnvironment(environment);
    QProcess *const process = m_process.get();
    connect(process, &QProcess::finished, this,
            [this, sent](int code, QProcess::ExitStatus status) {
                if (!m_answerTimeout.isActive())
                    ended(sent, noAnswer(m_places.answerTimeoutMs)); // killed at its time-out
                else if (status != QProcess::NormalExit)
                    ended(sent, QStringLiteral("uget-gtk завершился аварийно"));
                else if (code != 0)
                    ended(sent, notRunning); // it found none, and could not become one
                else
                    ended(sent, {});
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, sent](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    ended(
                        sent,
                        QStringLiteral("uget-gtk не запускается: %1").arg(process->errorString()));
            });
    m_answerTimeout.disconnect(); // from the uget-gtk before
    connect(&m_answerTimeout, &QTimer::timeout, process, &QProcess::kill);
    m_answerTimeout.start();
    process->start();
}

// uget-gtk ended (or never began): its links were handed over when it ended well.
void UGet::ended(const QList<Link> &links, const QString &why)
{
    m_answerTimeout.stop();
    if (m_process) {
        m_process->disconnect(this);
        m_process.release()->deleteLater(); // it may be the sender
    }
    m_file.reset();
    if (why.isEmpty()) {
        qCDebug(lcDownloads) << "uGet took" << links.size() << "links";
        for (const Link &link : links)
            emit outcome(link.line, {DownloadOutcome::State::HandedOver, {}});
    } else {
        qCInfo(lcDownloads).nospace() << links.size() << " links not sent: " << why;
        notSent(links, why);
    }
    m_sending = false;
    sendNext();
}

void UGet::notSent(const QList<Link> &links, const QString &why)
{
    for (const Link &link : links)
        emit outcome(link.line, {DownloadOutcome::State::NotSent, why});
}
