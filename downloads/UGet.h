#pragma once

#include "DownloadManager.h"
#include "UGetProtocol.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <functional>
#include <memory>

// uGet, the GTK download manager, driven through its own command line: a second uget-gtk
// hands its links to the uGet that runs (over 127.0.0.1:14777) and ends. It counts as found
// when uget-gtk is installed and a uGet listens there; with none running, uget-gtk would
// start a uGet of its own, window and all, so no link goes while none listens. The links of
// a batch go in one file, one a line (--input-file), in list order; uGet answers only that
// it took them.
class UGet final : public DownloadManager
{
    Q_OBJECT

public:
    struct Places
    {
        QString configHome; // uGet's settings are in uGet/Setting.json there
        QString program = QStringLiteral("uget-gtk");
        quint16 port = 14777; // where a running uGet listens, on 127.0.0.1
        // How long uget-gtk may take to hand a batch over before it counts as not answering.
        int answerTimeoutMs = 10000;
    };
    static Places placesOfEnvironment();

    explicit UGet(QObject *parent = nullptr);
    UGet(const Places &places, QObject *parent);
    ~UGet() override;

    QString name() const override { return QStringLiteral("uGet"); }
    void find() override;
    Availability availability() const override { return m_availability; }
    bool needsSecret() const override { return false; }
    void setSecret(const QString &) override {}
    void hand(const QList<Link> &links) override;
    bool isIdle() const override;
    bool takesFromClipboard(const QString &link) const override;

    static constexpr int lookTimeoutMs = 2000;

private:
    void readSettings();
    // Tells whether a uGet listens, within lookTimeoutMs.
    void look(std::function<void(bool listening)> answer);
    void setAvailability(Availability availability);
    void sendNext();
    void start(const QList<Link> &links);
    void ended(const QList<Link> &links, const QString &why);
    void notSent(const QList<Link> &links, const QString &why);

    const Places m_places;
    QString m_program; // its path, once found
    UGetClipboard m_clipboard;
    Availability m_availability = Availability::Looking;
    int m_looks = 0; // the latest look for the drop-down
    QList<Link> m_queue;
    bool m_sending = false;
    QTimer m_sendSoon; // the links of a batch go together
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QTemporaryFile> m_file;
    QTimer m_answerTimeout;
};
