/*
 * Puts text on the clipboard by one of two routes, chosen once in the constructor. With data
 * control, calls and signals pass straight through to DataControlClipboard. Otherwise the text
 * goes through QClipboard, and onChanged() works out from later change notices whether the claim
 * was taken and when another program replaced it. On that route m_claim, m_setting and m_holding
 * carry the state between setText() and onChanged().
 */
#include "WaylandClipboard.h"
#include "DataControlClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <utility>

// QT_LOGGING_RULES=vantrel.wayland.debug=true tells what the compositor did with each claim.
Q_LOGGING_CATEGORY(lcWayland, "vantrel.wayland", QtInfoMsg)

QVariant ReadReportingMimeData::retrieveData(const QString &format, QMetaType type) const
{
    if (m_reporting && m_onRead)
        m_onRead(format);
    return QMimeData::retrieveData(format, type);
}

WaylandClipboard::WaylandClipboard(QObject *parent)
    : QObject(parent), m_dataControl(DataControlClipboard::connectTo(this))
{
    qCDebug(lcWayland) << "data control:" << (m_dataControl != nullptr);
    if (m_dataControl) {
        connect(m_dataControl, &DataControlClipboard::read, this, &WaylandClipboard::read);
        connect(m_dataControl, &DataControlClipboard::sent, this, &WaylandClipboard::sent);
        connect(m_dataControl, &DataControlClipboard::taken, this, &WaylandClipboard::taken);
        return;
    }
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &WaylandClipboard::onChanged);
}

bool WaylandClipboard::isActive()
{
    return QGuiApplication::platformName() == u"wayland";
}

void WaylandClipboard::setText(const QString &text)
{
    if (m_dataControl) {
        m_dataControl->setText(text);
        m_claim = Claim::Taken;
        // Emitted before setText() returns, unlike on the Qt route, where onChanged() emits it
        // later.
        emit claimSettled();
        return;
    }
    // The clipboard keeps the data and may still ask it for text after this object is gone.
    const QPointer<WaylandClipboard> self(this);
    auto *data =
        new ReadReportingMimeData([self, text](const QString &format) { // the clipboard owns it
            if (!self)
                return;
            emit self->read(format);
            // Qt writes the text right after it is asked for it, and tells nothing of the write.
            emit self->sent(text);
        });
    data->setText(text);
    m_claim = Claim::Pending;
    // setMimeData() emits dataChanged() while it runs; without this flag onChanged() would take
    // that for the compositor's answer and settle the claim too early.
    m_setting = true;
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    m_setting = false;
    data->setReporting(true);
}

bool WaylandClipboard::replaceText(const QString &text)
{
    return m_dataControl && m_dataControl->replaceText(text);
}

void WaylandClipboard::claimReplaced()
{
    if (m_dataControl)
        m_dataControl->claimAgain();
}

void WaylandClipboard::onChanged()
{
    // Qt says the clipboard changed as soon as it is set; the compositor's answer comes later.
    if (m_setting)
        return;
    const bool ours = QGuiApplication::clipboard()->ownsClipboard();
    qCDebug(lcWayland) << "selection announced; ours:" << ours << "claim was" << m_claim;
    if (m_claim != Claim::Pending) {
        // Clearing m_holding here reports a loss once: after our claim was taken, the first
        // foreign selection emits taken(), and a second one emits nothing.
        if (!ours && std::exchange(m_holding, false))
            emit taken(QGuiApplication::clipboard()->text());
        return;
    }
    // A claim the compositor ignored stays Pending until the next announcement, so another
    // program's later copy settles it as Refused.
    m_claim = ours ? Claim::Taken : Claim::Refused;
    m_holding = ours;
    emit claimSettled();
}
