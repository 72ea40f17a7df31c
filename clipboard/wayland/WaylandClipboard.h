#pragma once

#include <QMimeData>
#include <QObject>

#include <functional>

class DataControlClipboard;

// Text on the clipboard that tells of each read. A Wayland reader fetches the text through
// the compositor, which asks the program's data source to send it; Qt answers by asking
// this data for the text, so every such ask is a read. Our own asks are not reported
// (Qt copies the text into a second format as it is set).
class ReadReportingMimeData : public QMimeData
{
public:
    using OnRead = std::function<void(const QString &format)>;

    explicit ReadReportingMimeData(OnRead onRead) : m_onRead(std::move(onRead)) {}

    void setReporting(bool reporting) { m_reporting = reporting; }

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override;

private:
    OnRead m_onRead;
    bool m_reporting = false;
};

// The clipboard of a Wayland client. The compositor gives no identity per reader, only
// each read (read()); and it may refuse to let us set the clipboard: a client may set it
// only with the serial of a recent input event of its own, which a press made through
// accessibility does not have.
//
// Whether a claim was taken shows in the selection the compositor then announces to the
// focused client, which is us: ours when it took it. A refused claim is either cancelled
// (ours is no longer the selection) or ignored (no announcement at all).
//
// A compositor with wlroots' data control (sway) takes every claim made through it, with
// no serial (DataControlClipboard): there the clipboard is set that way, and each claim is
// Taken at once. It also announces every selection to us, focused or not.
class WaylandClipboard : public QObject
{
    Q_OBJECT

public:
    enum class Claim { Pending, Taken, Refused };
    Q_ENUM(Claim)

    explicit WaylandClipboard(QObject *parent = nullptr);

    // Whether the program runs on Qt's Wayland platform.
    static bool isActive();

    void setText(const QString &text);
    // With data control: replaces the text on offer without a new claim (false when it
    // cannot), and claims the clipboard again for it.
    bool replaceText(const QString &text);
    void claimReplaced();
    Claim claim() const { return m_claim; }

signals:
    void read(const QString &format);
    // The text went to a reader in full.
    void sent(const QString &text);
    // The compositor answered the last claim: taken or refused.
    void claimSettled();
    // Another program took the clipboard from a claim of ours: its text, or a null string
    // when it offers none or does not hand it over in time. Without data control it is
    // known only while our window has the focus.
    void taken(const QString &text);

private:
    void onChanged();

    DataControlClipboard *m_dataControl = nullptr;
    Claim m_claim = Claim::Taken;
    bool m_setting = false;
    bool m_holding = false; // a claim of ours was taken, and nothing took it over since
};
