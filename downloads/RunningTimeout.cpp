/*
 * Counts the allowed time down in ticks until it is used up, then signals once.
 */
#include "RunningTimeout.h"

#include <algorithm>

RunningTimeout::RunningTimeout(QObject *parent) : QObject(parent)
{
    connect(&m_tick, &QTimer::timeout, this, &RunningTimeout::ticked);
}

void RunningTimeout::start(int timeoutMs)
{
    m_leftMs = timeoutMs;
    m_sinceTick.start();
    m_tick.start(std::clamp(timeoutMs, 1, tickMs));
}

void RunningTimeout::ticked()
{
    // After a 5 s standstill this takes off 200 ms, not 5000.
    m_leftMs -= std::min<qint64>(m_sinceTick.restart(), 2 * tickMs);
    if (m_leftMs > 0) {
        if (m_leftMs < m_tick.interval())
            m_tick.setInterval(int(m_leftMs));
        return;
    }
    // Stopped first, so a slot may call start() again.
    m_tick.stop();
    emit timeout();
}
