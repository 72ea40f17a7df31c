#include "LinkDelivery.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {
// While nobody reads, the window is repainted at about the display's rate.
constexpr auto frameInterval = 16ms;
// A Wayland compositor that ignores a claim it refuses never answers it; one that takes it
// answers within milliseconds, a busy one within a few hundred.
constexpr auto claimAnswerWithin = 2000ms;
// A reader may still be reading one of this many links before the last.
constexpr qsizetype recentLinks = 8;

// mutter, and the desktops built on it, read the text of each change as soon as it is
// claimed, to keep a copy to offer once its owner is gone; their bridge to Wayland programs
// reads it again for each program that asks.
bool readsEachChangeForItself(const QString &program)
{
    const QString file = QFileInfo(program).fileName();
    return file == u"mutter" || file == u"gnome-shell" || file == u"gnome-kiosk";
}
} // namespace

LinkDelivery::LinkDelivery(QObject *parent) : QObject(parent)
{
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &LinkDelivery::reconsider);
    connect(&m_clipboard, &TClipboard::requested, this, &LinkDelivery::onRequest);
    connect(&m_clipboard, &TClipboard::readerGone, this, [this](quint32 reader) {
        m_readers.gone(reader);
        reconsider();
    });
    connect(&m_clipboard, &TClipboard::takenOver, this, [this](quint32 program) {
        m_readers.takenOver(program, now());
        reconsider();
    });
    connect(&m_clipboard, &TClipboard::offered, this, &LinkDelivery::onOffered);
    connect(&m_clipboard, &TClipboard::delivered, this, &LinkDelivery::onDelivered);
    connect(&m_clipboard, &TClipboard::claimSettled, &m_awaitingClaim, &QEventLoop::quit);
    m_clock.start();
    m_sinceEvents.start();
}

void LinkDelivery::startBatch()
{
    m_readers.startBatch();
    m_firstOfBatch = true;
    m_inBatch = true;
    m_lastLinkOut = false;
    m_stopped = false;
}

void LinkDelivery::endBatch()
{
    // The batch goes on until its last link has reached its readers: a keeper's late copy
    // of the link before may still replace it.
    m_lastLinkOut = true;
    m_clipboard.ClaimReplaced();
    // The last link is not held, but a reader between two of its processes still gets it
    // claimed again.
    reconsider();
}

void LinkDelivery::deliver(const QString &link, int line, bool lastOfBatch)
{
    awaitReaders();
    m_link = link;
    if (m_readers.expectsReaders())
        m_clipboard.SetAsText(link);
    else
        m_clipboard.ReplaceText(link);
    m_readers.claimed(now());
    m_recent.append({link, line});
    if (m_recent.size() > recentLinks)
        m_recent.removeFirst();
    // The claim tells who closed (such a reader did not miss the link before) and who fell
    // silent (it did, and misses the rest of the batch unless it reads again).
    QList<quint32> expected = m_readers.readersOfEachChange();
    using Absence = ClipboardReaders::Absence;
    m_silent.removeIf(
        [this](quint32 reader) { return m_readers.absence(reader) != Absence::Silent; });
    for (const quint32 reader : std::as_const(m_expected)) {
        switch (m_readers.absence(reader)) {
        case Absence::Closed:
            if (!expected.contains(reader))
                emit readerClosed(reader);
            break;
        case Absence::Silent:
            if (!m_silent.contains(reader)) {
                m_silent.append(reader);
                emit readerSilent(reader);
            }
            break;
        case Absence::None:
            break;
        }
    }
    const int lineBefore = std::exchange(m_line, line);
    if (lineBefore >= 0)
        emit replaced(lineBefore, expected);
    emit awaited(line, expected);
    m_expected = std::move(expected);
    m_wake.stop();
    // Links between the first and the last are claimed the same way and left unchecked:
    // waiting for the window system's answer to each would slow a batch nobody reads.
    if (std::exchange(m_firstOfBatch, false) || lastOfBatch)
        confirmClaim();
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

void LinkDelivery::awaitReaders()
{
    reconsider();
    if (!m_wake.isActive()) {
        keepResponsive();
        return;
    }
    emit holding();
    m_holding.exec();
    m_wake.stop();
    m_sinceEvents.start();
    if (m_clipboard.LastClaim() == TClipboard::Claim::Refused)
        throw EClipboardError();
}

void LinkDelivery::onRequest(quint32 reader, TClipboard::Request what, quint32 format)
{
    if (!m_programsSeen.contains(reader)) {
        m_programsSeen.insert(reader);
        if (readsEachChangeForItself(m_clipboard.Program(reader)))
            m_readers.readsForItself(reader);
    }
    m_readers.requested(reader, what, format, now());
    reconsider();
}

void LinkDelivery::onOffered(const QString &text)
{
    using Offer = ClipboardReaders::Offer;
    // A starved keeper may put back a copy of any recent link, not only of the one before.
    const Offer offer = text.isNull()                  ? Offer::Unknown
                        : text == m_link               ? Offer::Link
                        : recentLine(text).has_value() ? Offer::EarlierLink
                                                       : Offer::Other;
    m_readers.offered(offer, m_inBatch, now());
    reconsider();
}

void LinkDelivery::onDelivered(quint32 reader, const QString &text)
{
    if (const std::optional<int> line = recentLine(text))
        emit took(reader, *line);
}

std::optional<int> LinkDelivery::recentLine(const QString &text) const
{
    for (auto it = m_recent.crbegin(); it != m_recent.crend(); ++it) {
        if (it->first == text)
            return it->second;
    }
    return std::nullopt;
}

// Sets the timer for what the held link waits for next, or lets it go.
void LinkDelivery::reconsider()
{
    std::optional<ClipboardReaders::Hold> hold = m_readers.hold(now());
    if (hold && hold->renewAt && *hold->renewAt <= now()) {
        renew(hold->reclaim);
        hold = m_readers.hold(now());
    }
    if (!hold || !m_clipboard.SeesRequests()) {
        if (m_lastLinkOut)
            m_inBatch = false;
        m_wake.stop();
        if (m_holding.isRunning())
            m_holding.quit();
        return;
    }
    const ClipboardReaders::Time next = hold->renewAt.value_or(hold->until);
    m_wake.start(std::max(next - now(), ClipboardReaders::Time(0)));
}

// Claims the held link again: a reader's new process notices only changes made after it
// started, and a keeper's late copy of the link before replaced it (reclaim).
void LinkDelivery::renew(bool reclaim)
{
    if (!reclaim && !m_clipboard.OffersText()) {
        // Something else is on the clipboard now: there is no link to hold.
        m_readers.released();
        return;
    }
    m_clipboard.SetAsText(m_link);
    m_readers.renewed(now());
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

bool LinkDelivery::readsForEach(quint32 reader) const
{
    const std::optional<ClipboardReaders::Profile> profile = m_readers.profile(reader);
    return profile && profile->channel && !profile->keeps;
}
