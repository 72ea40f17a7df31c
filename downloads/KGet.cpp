/*
 * Hands links to a running KGet by asynchronous D-Bus calls and follows the transfers that come of
 * them. hand() fills a queue; sendNext() first has askHeld() learn what KGet already holds, then
 * sends addTransfer calls, and added() ties each line to its transfer's path. From there change
 * signals lead through askStatus() and learn() to outcome(). m_pathOfLine and m_linesOfPath mirror
 * each other and have to change together. m_run goes up whenever KGet starts or ends, and each
 * callback compares the number it captured to recognise an answer from an earlier run.
 */
#include "KGet.h"
#include "KGetProtocol.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcDownloads, "vantrel.downloads", QtInfoMsg)

const QString service = QStringLiteral("org.kde.kget");
const QString mainPath = QStringLiteral("/KGet");
const QString mainInterface = QStringLiteral("org.kde.kget.main");
const QString transferInterface = QStringLiteral("org.kde.kget.transfer");

// Why links were not sent, as the user reads it.
const QString notRunning = QStringLiteral("KGet не запущен");
const QString notALink = QStringLiteral("это не ссылка");
const QString refused = QStringLiteral("KGet не принял ссылку");
// Downloads lost unfinished.
const QString closedMidway = QStringLiteral("KGet закрыт до конца загрузки");

// added() compares reasons with this text to recognise a silent KGet, so it has to come out the
// same at each call. With 10000 ms it names 10 seconds.
QString noAnswer()
{
    return QStringLiteral("KGet не ответил за %1 с").arg(KGet::answerTimeoutMs / 1000);
}

// KGet's transfers are known by their source as it gives them back.
QString sourceKey(const QString &source)
{
    // Links about to be sent and sources reported by KGet both pass through here, so spellings
    // that QUrl encodes alike match as one transfer.
    return QString::fromLatin1(QUrl(source).toEncoded());
}

// Paused and queued downloads count as unfinished. So does a path missing from m_stateOfPath,
// since the lookup then gives the first state, Sending.
bool isFinished(DownloadOutcome::State state)
{
    using State = DownloadOutcome::State;
    return state == State::Downloaded || state == State::Failed || state == State::Removed;
}

// KGet runs, but /KGet is not on the bus yet: it is starting, or asking its first question.
bool isNotReady(const QDBusError &error)
{
    return error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownMethod ||
           error.type() == QDBusError::UnknownInterface;
}

QString whyNotSent(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return noAnswer();
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
        return notRunning;
    default:
        // Here an object still missing after the retries reads as no answer; other errors are
        // shown in the bus's own words.
        return isNotReady(error) ? noAnswer()
                                 : QStringLiteral("KGet отказал: %1").arg(error.message());
    }
}

} // namespace

KGet::KGet(QObject *parent)
    : DownloadManager(parent),
      m_folder(kgetDestination(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)))
{
    m_askAgain.setSingleShot(true);
    connect(&m_askAgain, &QTimer::timeout, this, &KGet::askHeld);
    m_sendSoon.setSingleShot(true);
    connect(&m_sendSoon, &QTimer::timeout, this, &KGet::sendNext);
}

KGet::~KGet() = default;

// On first use, after the window is drawn.
void KGet::connectBus()
{
    // find() may be called again and again; the signals below must be connected once, or each
    // would arrive several times.
    if (m_bus)
        return;
    m_bus = QDBusConnection::sessionBus();
    m_watcher = std::make_unique<QDBusServiceWatcher>(service, *m_bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                // If the name passes straight from one owner to another, both branches run, in
                // this order: the old KGet's downloads are closed before the new run begins.
                if (!oldOwner.isEmpty())
                    running(false);
                if (!newOwner.isEmpty())
                    running(true);
            });
    // Every transfer's signal, whatever its path: one match rule, not one a transfer.
    m_bus->connect(service, QString(), transferInterface, QStringLiteral("transferChangedEvent"),
                   this, SLOT(transferChanged(int, QDBusMessage)));
    m_bus->connect(service, mainPath, mainInterface, QStringLiteral("transfersAdded"), this,
                   SLOT(transfersAdded(QStringList, QStringList)));
    m_bus->connect(service, mainPath, mainInterface, QStringLiteral("transfersRemoved"), this,
                   SLOT(transfersRemoved(QStringList, QStringList)));
}

QDBusPendingCall KGet::call(const QString &path, const QString &interface, const QString &method,
                            const QList<QVariant> &arguments)
{
    // Needs m_bus, which connectBus() sets. m_running can turn true only after that, and hand()
    // turns links away until it does.
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // A KGet that is not running stays so: the bus would start one with its own environment.
    message.setAutoStartService(false);
    return m_bus->asyncCall(message, answerTimeoutMs);
}

template <typename Answered>
void KGet::whenAnswered(const QDBusPendingCall &call, Answered answered)
{
    // As a child of this object the watcher goes with it, and answers still out are then dropped.
    // It is in the middle of its own signal when the lambda runs, hence deleteLater() and not
    // delete.
    auto *const watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, answered = std::move(answered)] {
                watcher->deleteLater();
                answered(*watcher);
            });
}

void KGet::find()
{
    connectBus();
    // Without a session bus the result is told at once, from within find() itself.
    if (!m_bus->isConnected()) {
        running(false);
        return;
    }
    // The question goes to the bus, not to KGet, so a KGet busy with something else does not delay
    // the answer.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << service;
    const quint64 run = m_run;
    whenAnswered(m_bus->asyncCall(ask), [this, run](const QDBusPendingCall &call) {
        if (run != m_run)
            return; // the watcher has told since
        const QDBusPendingReply<bool> reply = call;
        const bool found = reply.isValid() && reply.value();
        // running() forgets everything being followed, so it must not be called again for a KGet
        // that is simply still there. The first answer passes even when it is "not running", to
        // end the Looking state.
        if (found != m_running || m_availability == Availability::Looking)
            running(found);
    });
}

// KGet started or ended: what was followed in a KGet that ended is over.
void KGet::running(bool running)
{
    const bool changed = running != m_running;
    m_running = running;
    // Answers still out now belong to an older run. m_sending is deliberately not reset with the
    // rest: each addTransfer still out reaches added(), which counts it down whatever its run.
    ++m_run;
    m_ready = Ready::No;
    m_askAgain.stop();
    m_askingSince.invalidate();
    m_held.clear();
    m_asking.clear();
    m_askAgainFor.clear();
    if (!running) {
        for (auto line = m_pathOfLine.cbegin(); line != m_pathOfLine.cend(); ++line) {
            // Finished lines keep the outcome they have; the others, even those whose state was
            // never learned, are told as failed.
            if (!isFinished(m_stateOfPath.value(line.value())))
                emit outcome(line.key(), {DownloadOutcome::State::Failed, closedMidway});
        }
        m_pathOfLine.clear();
        m_linesOfPath.clear();
        m_stateOfPath.clear();
        // The queue is emptied before the signals go out, so a slot that looks at isIdle() or
        // hands more links does not meet these again.
        notSent(std::exchange(m_queue, {}), notRunning);
    }
    m_availability = running ? Availability::Found : Availability::NotFound;
    if (changed || running)
        qCInfo(lcDownloads) << (running ? "KGet found" : "KGet not found");
    emit availabilityChanged();
    if (!running)
        emitIdleIfIdle();
}

void KGet::hand(const QList<Link> &links)
{
    if (!m_running) {
        notSent(links, notRunning);
        emitIdleIfIdle();
        return;
    }
    m_queue.append(links);
    // The zero timer fires once control is back in the event loop, so several hand() calls in a
    // row end in one sendNext().
    if (!m_sendSoon.isActive())
        m_sendSoon.start(0);
}

bool KGet::isIdle() const
{
    // Waiting for askHeld() needs no check of its own: the links stay in m_queue until its answer
    // comes.
    return m_queue.isEmpty() && m_sending == 0;
}

void KGet::emitIdleIfIdle()
{
    if (isIdle())
        emit idle();
}

// What KGet holds, asked before the first link goes to it: its answer also tells that /KGet
// is there. Until it is, KGet is asked again, for as long as a call may take.
void KGet::askHeld()
{
    m_ready = Ready::Asking;
    // Started by the first question only, so all retries share one limit instead of each beginning
    // its own.
    if (!m_askingSince.isValid())
        m_askingSince.start();
    const quint64 run = m_run;
    whenAnswered(call(mainPath, mainInterface, QStringLiteral("transfers")),
                 [this, run](const QDBusPendingCall &answer) { heldAnswered(answer, run); });
}

void KGet::heldAnswered(const QDBusPendingCall &call, quint64 run)
{
    if (run != m_run)
        return;
    const QDBusMessage reply = call.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error = call.error();
        if (isNotReady(error) && m_askingSince.elapsed() < answerTimeoutMs) {
            // m_ready stays Asking during the pause, which keeps a sendNext() from new links from
            // asking a second time.
            m_askAgain.start(250);
            return;
        }
        // Back to No, so the next links handed begin with a fresh question and a fresh clock.
        m_ready = Ready::No;
        m_askingSince.invalidate();
        const QString why = whyNotSent(error);
        qCInfo(lcDownloads).nospace()
            << m_queue.size() << " links not sent: " << why << " (" << error.name() << ")";
        notSent(std::exchange(m_queue, {}), why);
        emitIdleIfIdle();
        return;
    }
    m_held.clear();
    // Each source's path, in a{sv} though KGet's interface says a{ss}.
    const QVariant answer = reply.arguments().value(0);
    // QtDBus may leave a map inside a reply as a QDBusArgument still to be read. Whatever else
    // comes goes through toMap(), which yields an empty map for something that is no map.
    const QVariantMap held = answer.canConvert<QDBusArgument>()
                                 ? qdbus_cast<QVariantMap>(answer.value<QDBusArgument>())
                                 : answer.toMap();
    for (auto transfer = held.cbegin(); transfer != held.cend(); ++transfer) {
        const QVariant path = transfer.value();
        // A value may arrive wrapped in a QDBusVariant, whose own toString() would give an empty
        // path, so it is unwrapped first.
        m_held.insert(sourceKey(transfer.key()),
                      path.canConvert<QDBusVariant>()
                          ? path.value<QDBusVariant>().variant().toString()
                          : path.toString());
    }
    qCDebug(lcDownloads) << "KGet answers, holding" << m_held.size() << "transfers";
    m_ready = Ready::Yes;
    m_askingSince.invalidate();
    sendNext();
}

void KGet::sendNext()
{
    if (m_queue.isEmpty()) {
        emitIdleIfIdle();
        return;
    }
    // Taken by the first links after KGet starts or after a failed askHeld(). mkpath() also
    // returns true for a folder that already exists.
    if (m_ready == Ready::No) {
        // KGet asks in a box for a folder it does not find, and the call waits for the user.
        if (!QDir().mkpath(m_folder)) {
            notSent(
                std::exchange(m_queue, {}),
                QStringLiteral("нет папки загрузок %1").arg(QDir::toNativeSeparators(m_folder)));
            emitIdleIfIdle();
            return;
        }
        askHeld();
    }
    // askHeld() has only sent its question, so the queue waits here untouched; heldAnswered()
    // calls this method again when the answer is in.
    if (m_ready != Ready::Yes)
        return;
    int handed = 0;
    // Links that need no addTransfer are dealt with in passing. With a limit of 1 and three new
    // links, one call goes out now, and added() comes back here for the second and then the third.
    while (m_sending < callsInFlight && !m_queue.isEmpty()) {
        const Link link = m_queue.takeFirst();
        const QString source = kgetSource(link.link);
        if (source.isEmpty()) {
            notSent({link}, notALink);
            continue;
        }
        const QString key = sourceKey(source);
        if (const QString path = m_held.value(key); !path.isEmpty()) {
            // Only transfers followed by some line have a state. One that KGet held before reads
            // as Sending and is followed.
            if (m_stateOfPath.value(path) != DownloadOutcome::State::Failed) {
                // KGet has it: this line follows that transfer.
                follow(link.line, path);
                emit outcome(link.line, {DownloadOutcome::State::Queued, {}});
                askStatus(path);
                continue;
            }
            // One of ours that KGet gave up on goes again as a new one: the old one is
            // removed first, in the same order of calls.
            m_held.remove(key);
            call(mainPath, mainInterface, QStringLiteral("delTransfer"), {path});
        }
        // Counted before the call goes out and taken back in added(), so isIdle() stays false
        // while the last link is on its way.
        ++m_sending;
        ++handed;
        const quint64 run = m_run;
        QElapsedTimer sent;
        sent.start();
        whenAnswered(
            call(mainPath, mainInterface, QStringLiteral("addTransfer"), {source, m_folder, true}),
            [this, link, key, run, sent](const QDBusPendingCall &answer) {
                added(answer, link, key, run, sent.elapsed());
            });
    }
    if (handed > 0)
        qCDebug(lcDownloads) << "handing" << handed << "links to KGet";
    // Needed when the whole queue was settled without a call, as no added() will follow to tell
    // it.
    emitIdleIfIdle();
}

void KGet::added(const QDBusPendingCall &call, const Link &link, const QString &source, quint64 run,
                 qint64 tookMs)
{
    // Comes before the run check, because calls of an ended KGet were counted too; sendNext()
    // below also needs the place free.
    --m_sending;
    const QDBusMessage reply = call.reply();
    if (run != m_run) {
        // Answered by a KGet that has ended since.
        emit outcome(link.line,
                     reply.type() == QDBusMessage::ErrorMessage
                         ? DownloadOutcome{DownloadOutcome::State::NotSent, notRunning}
                         : DownloadOutcome{DownloadOutcome::State::Failed, closedMidway});
        emitIdleIfIdle();
        return;
    }
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // NoReply after 40 ms is under the 5000 ms mark and reads as KGet not running; after the
        // full 10000 ms it reads as no answer.
        const QDBusError error = call.error();
        // No answer long before the time-out: KGet ended with the call.
        const QString why = error.type() == QDBusError::NoReply && tookMs < answerTimeoutMs / 2
                                ? notRunning
                                : whyNotSent(error);
        QList<Link> unsent{link};
        if (why == noAnswer() || why == notRunning)
            unsent += std::exchange(m_queue, {}); // the rest would fare alike
        qCInfo(lcDownloads).nospace()
            << unsent.size() << " links not sent: " << why << " (" << error.name() << ")";
        notSent(unsent, why);
        // After an error that concerns this link alone the queue goes on; if it was given up
        // above, this only tells that the manager is idle.
        sendNext();
        return;
    }
    // An empty list is taken as a refusal. Of several paths only the first is followed.
    const QStringList paths = reply.arguments().value(0).toStringList();
    if (paths.isEmpty()) {
        notSent({link}, refused);
    } else {
        // The same link further down the list now finds this transfer and follows it instead of
        // being added twice.
        m_held.insert(source, paths.constFirst());
        follow(link.line, paths.constFirst());
        emit outcome(link.line, {DownloadOutcome::State::Queued, {}});
        askStatus(paths.constFirst());
    }
    sendNext();
}

void KGet::notSent(const QList<Link> &links, const QString &why)
{
    for (const Link &link : links) {
        // A line sent again may still follow its earlier transfer; it is detached so that later
        // news of that one cannot overwrite NotSent.
        if (const QString path = m_pathOfLine.take(link.line); !path.isEmpty())
            m_linesOfPath.remove(path, link.line);
        emit outcome(link.line, {DownloadOutcome::State::NotSent, why});
    }
}

void KGet::follow(int line, const QString &path)
{
    // The line leaves its former transfer first, otherwise news of both would reach it.
    if (const QString before = m_pathOfLine.value(line); !before.isEmpty())
        m_linesOfPath.remove(before, line);
    m_pathOfLine.insert(line, path);
    m_linesOfPath.insert(path, line);
}

// One question a transfer at a time; a change meanwhile asks again once it is answered.
void KGet::askStatus(const QString &path)
{
    // Three changes during one question lead to a single further question, since the set holds the
    // path once.
    if (m_asking.contains(path)) {
        m_askAgainFor.insert(path);
        return;
    }
    m_asking.insert(path);
    const quint64 run = m_run;
    whenAnswered(call(path, transferInterface, QStringLiteral("status")),
                 [this, path, run](const QDBusPendingCall &answer) {
                     // Nothing to tidy here: running() has cleared m_asking, and by now it may
                     // hold paths asked of the new KGet.
                     if (run != m_run)
                         return;
                     const QDBusPendingReply<int> status = answer;
                     // The path leaves m_asking before askStatus() is called again; otherwise that
                     // call would only mark it and no question would go out.
                     const auto answered = [this, path](const DownloadOutcome &outcome) {
                         m_asking.remove(path);
                         learn(path, outcome);
                         if (m_askAgainFor.remove(path))
                             askStatus(path);
                     };
                     if (!status.isValid()) {
                         // Gone from KGet: transfersRemoved tells it.
                         m_asking.remove(path);
                         m_askAgainFor.remove(path);
                         return;
                     }
                     // Only an aborted transfer needs the second call, for its message. The path
                     // stays in m_asking through both.
                     if (status.value() != int(KGetStatus::Aborted)) {
                         answered(outcomeOfKGetStatus(status.value(), {}));
                         return;
                     }
                     whenAnswered(call(path, transferInterface, QStringLiteral("statusText")),
                                  [this, run, answered](const QDBusPendingCall &text) {
                                      if (run != m_run)
                                          return;
                                      const QDBusPendingReply<QString> words = text;
                                      // If the text cannot be had, the aborted status is still
                                      // passed on, with empty words.
                                      answered(outcomeOfKGetStatus(int(KGetStatus::Aborted),
                                                                   words.isValid() ? words.value()
                                                                                   : QString()));
                                  });
                 });
}

void KGet::learn(const QString &path, const DownloadOutcome &outcome)
{
    // values() returns a copy, so a slot of outcome() may change m_linesOfPath during the loop. A
    // transfer no line follows gets no state recorded.
    const QList<int> lines = m_linesOfPath.values(path);
    if (lines.isEmpty())
        return;
    m_stateOfPath.insert(path, outcome.state);
    // Duplicate links share one transfer, so each of their lines is told. The parameter hides the
    // signal of the same name, hence "this->".
    for (const int line : lines)
        emit this->outcome(line, outcome);
}

void KGet::transferChanged(int, const QDBusMessage &message)
{
    // The signal is connected for all paths, so the message itself has to say which transfer
    // changed. A failed one is still asked about, so its restart in KGet is noticed; a downloaded
    // one is not.
    const QString path = message.path();
    if (m_linesOfPath.contains(path) &&
        m_stateOfPath.value(path) != DownloadOutcome::State::Downloaded)
        askStatus(path);
}

void KGet::transfersAdded(const QStringList &sources, const QStringList &paths)
{
    // Transfers the user adds in KGet are recorded too, so a link handed later follows them. The
    // shorter list sets the bound.
    for (qsizetype i = 0; i < std::min(sources.size(), paths.size()); ++i)
        m_held.insert(sourceKey(sources.at(i)), paths.at(i));
}

void KGet::transfersRemoved(const QStringList &sources, const QStringList &paths)
{
    for (qsizetype i = 0; i < std::min(sources.size(), paths.size()); ++i) {
        const QString &path = paths.at(i);
        // After a failed transfer was deleted and added anew, the source may already name the new
        // path; that entry must stay.
        if (m_held.value(sourceKey(sources.at(i))) == path)
            m_held.remove(sourceKey(sources.at(i)));
        // An unknown state comes out as Sending, so such a line is told as removed, while a
        // finished one keeps its outcome.
        const DownloadOutcome::State state = m_stateOfPath.take(path);
        for (const int line : m_linesOfPath.values(path)) {
            m_pathOfLine.remove(line);
            if (!isFinished(state))
                emit outcome(line, {DownloadOutcome::State::Removed, {}});
        }
        m_linesOfPath.remove(path);
    }
}
