#include "LinkDelivery.h"

#include "Exception.h"

#include <QCoreApplication>

#include <utility>

using namespace std::chrono_literals;

namespace {
// While nobody reads, the window is repainted at about the display's rate.
constexpr auto frameInterval = 16ms;
// A Wayland compositor that ignores a claim it refuses never answers it; one that takes it
// answers within milliseconds, a busy one within a few hundred.
constexpr auto claimAnswerWithin = 2000ms;

ClipboardReaders::Request toReaders(TClipboard::Request what)
{
    switch (what) {
    case TClipboard::Request::Formats:
        return ClipboardReaders::Request::Formats;
    case TClipboard::Request::Text:
        return ClipboardReaders::Request::Text;
    case TClipboard::Request::Other:
        break;
    }
    return ClipboardReaders::Request::Other;
}
} // namespace

LinkDelivery::LinkDelivery(QObject *parent) : QObject(parent)
{
    m_release.setSingleShot(true);
    m_release.setTimerType(Qt::PreciseTimer);
    connect(&m_release, &QTimer::timeout, this, &LinkDelivery::reconsider);
    connect(&m_clipboard, &TClipboard::requested, this, &LinkDelivery::onRequest);
    connect(&m_clipboard, &TClipboard::readerGone, this, [this](quint32 reader) {
        m_readers.gone(reader);
        reconsider();
    });
    connect(&m_clipboard, &TClipboard::released, this, [this] { m_readers.released(); });
    connect(&m_clipboard, &TClipboard::claimSettled, &m_awaitingClaim, &QEventLoop::quit);
    m_clock.start();
    m_sinceEvents.start();
}

void LinkDelivery::startBatch()
{
    m_readers.startBatch();
    m_firstOfBatch = true;
    m_stopped = false;
}

void LinkDelivery::endBatch()
{
    m_clipboard.ClaimReplaced();
}

void LinkDelivery::deliver(const QString &link, bool lastOfBatch)
{
    if (m_readers.expectsReaders())
        m_clipboard.SetAsText(link);
    else
        m_clipboard.ReplaceText(link);
    m_readers.claimed(now());
    // Links between the first and the last are claimed the same way and left unchecked:
    // waiting for the window system's answer to each would slow a batch nobody reads.
    if (std::exchange(m_firstOfBatch, false) || lastOfBatch)
        confirmClaim();

    const std::optional<ClipboardReaders::Hold> hold = m_readers.hold(now());
    if (!hold || !m_clipboard.SeesRequests()) {
        keepResponsive();
        return;
    }
    emit holding();
    m_release.start(hold->until - now());
    m_holding.exec();
    m_release.stop();
    m_sinceEvents.start();
    if (m_clipboard.LastClaim() == TClipboard::Claim::Refused)
        throw EClipboardError();
}

// Returns once the window system took the last claim, or stop() was called; throws when it
// refused it, or did not answer in time.
void LinkDelivery::confirmClaim()
{
    if (m_clipboard.LastClaim() == TClipboard::Claim::Pending) {
        QTimer giveUp;
        giveUp.setSingleShot(true);
        connect(&giveUp, &QTimer::timeout, &m_awaitingClaim, &QEventLoop::quit);
        giveUp.start(claimAnswerWithin);
        m_awaitingClaim.exec();
    }
    const TClipboard::Claim claim = m_clipboard.LastClaim();
    if (claim == TClipboard::Claim::Refused || (claim == TClipboard::Claim::Pending && !m_stopped))
        throw EClipboardError();
}

void LinkDelivery::stop()
{
    m_stopped = true;
    m_awaitingClaim.quit();
    m_holding.quit();
}

void LinkDelivery::onRequest(quint32 reader, TClipboard::Request what, quint32 format)
{
    m_readers.requested(reader, toReaders(what), format, now());
    reconsider();
}

void LinkDelivery::reconsider()
{
    if (!m_holding.isRunning())
        return;
    const std::optional<ClipboardReaders::Hold> hold = m_readers.hold(now());
    if (hold)
        m_release.start(hold->until - now());
    else
        m_holding.quit();
}

// Without waiting the window system is still answered, once a frame: a reader that turns
// up is noticed there, and the window shows the batch's progress.
void LinkDelivery::keepResponsive()
{
    if (m_sinceEvents.elapsed() < frameInterval.count())
        return;
    m_clipboard.ClaimReplaced();
    QCoreApplication::processEvents();
    m_sinceEvents.start();
}

ClipboardReaders::Time LinkDelivery::now() const
{
    return ClipboardReaders::Time(m_clock.elapsed());
}
