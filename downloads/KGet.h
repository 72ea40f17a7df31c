#pragma once

#include "DownloadManager.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>

class QDBusMessage;
class QDBusPendingCall;
class QDBusServiceWatcher;

// KDE's KGet, driven over the session bus (org.kde.kget at /KGet). It counts as found while
// it is running: the program never starts it. Each link is one addTransfer into the user's
// download folder, started at once, one call out at a time and in list order; each transfer
// is followed by its change signal and asked for its status.
class KGet final : public DownloadManager
{
    Q_OBJECT

public:
    explicit KGet(QObject *parent = nullptr);
    ~KGet() override;

    QString name() const override { return QStringLiteral("KGet"); }
    void find() override;
    Availability availability() const override { return m_availability; }
    bool needsSecret() const override { return false; }
    void setSecret(const QString &) override {}
    void hand(const QList<Link> &links) override;
    bool isIdle() const override;

    // How long KGet may take to answer a call, or to put /KGet on the bus once it runs
    // (it asks a question in a box first on its first run).
    static constexpr int answerTimeoutMs = 10000;
    // The most addTransfer calls out at once. KGet checks each source with a request of its
    // own while it handles the call, taking the next calls meanwhile: with several out, some
    // were never answered.
    static constexpr int callsInFlight = 1;

private Q_SLOTS:
    // Signals of KGet, connected by name.
    void transferChanged(int changes, const QDBusMessage &message);
    void transfersAdded(const QStringList &sources, const QStringList &paths);
    void transfersRemoved(const QStringList &sources, const QStringList &paths);

private:
    enum class Ready { No, Asking, Yes };

    void connectBus();
    void running(bool running);
    void askHeld();
    void heldAnswered(const QDBusPendingCall &call, quint64 run);
    void sendNext();
    void added(const QDBusPendingCall &call, const Link &link, const QString &source, quint64 run,
               qint64 tookMs);
    void notSent(const QList<Link> &links, const QString &why);
    void follow(int line, const QString &path);
    void askStatus(const QString &path);
    void learn(const QString &path, const DownloadOutcome &outcome);
    void emitIdleIfIdle();
    QDBusPendingCall call(const QString &path, const QString &interface, const QString &method,
                          const QList<QVariant> &arguments = {});
    template <typename Answered> void whenAnswered(const QDBusPendingCall &call, Answered answered);

    const QString m_folder; // the user's download folder
    std::optional<QDBusConnection> m_bus;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    Availability m_availability = Availability::Looking;
    bool m_running = false;
    quint64 m_run = 0; // counts KGet's starts: answers of one that ended are dropped

    Ready m_ready = Ready::No;
    QElapsedTimer m_askingSince;
    QTimer m_askAgain;
    // KGet's transfers, by source: a link it holds is followed there, not added again (KGet
    // would stop and ask its user in a box).
    QHash<QString, QString> m_held;

    QList<Link> m_queue;
    QTimer m_sendSoon; // the links of a batch go together
    int m_sending = 0;
    QHash<int, QString> m_pathOfLine;
    QMultiHash<QString, int> m_linesOfPath;
    QHash<QString, DownloadOutcome::State> m_stateOfPath;
    QSet<QString> m_asking;      // status asked, not yet answered
    QSet<QString> m_askAgainFor; // changed since it was asked
};
