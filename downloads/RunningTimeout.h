#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// How long a peer may keep silent, counted in the time this program runs. It goes by in
// short ticks, and a tick that comes much later than due counts for no more than two: the
// program stood still in between (stopped, or kept off the processor on a loaded machine).
// An answer that came meanwhile waits unread, and as the program goes on its overdue timers
// fire before that answer is read: a plain timer would blame the peer for the program's own
// pause.
class RunningTimeout final : public QObject
{
    Q_OBJECT

public:
    explicit RunningTimeout(QObject *parent = nullptr);

    // Anew, from the full time.
    void start(int timeoutMs);
    void stop() { m_tick.stop(); }

signals:
    void timeout();

private:
    static constexpr int tickMs = 100;

    void ticked();

    QTimer m_tick;
    QElapsedTimer m_sinceTick;
    qint64 m_leftMs = 0;
};
