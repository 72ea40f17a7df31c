#pragma once

#include "DownloadOutcome.h"

#include <QList>
#include <QObject>
#include <QString>

// A download manager that takes links one download each. Finding it and handing it links
// never wait: the answers come as signals.
class DownloadManager : public QObject
{
    Q_OBJECT

public:
    enum class Availability { Looking, Found, NotFound };
    struct Link
    {
        int line; // the list's line the link is on
        QString link;
    };

    using QObject::QObject;

    // The name the user knows the manager by.
    virtual QString name() const = 0;

    // Looks for the manager anew; availabilityChanged() tells what was found.
    virtual void find() = 0;
    virtual Availability availability() const = 0;
    // Found, but it refuses the secret it has (or has none): setSecret() first.
    virtual bool needsSecret() const = 0;
    // Kept in memory for this run only.
    virtual void setSecret(const QString &secret) = 0;

    // Each link goes over as a download of its own, in this order. Its line's outcome
    // follows in outcome(), first whether the manager got it, then as its download goes on.
    virtual void hand(const QList<Link> &links) = 0;
    // Every link handed so far was answered: taken or not sent.
    virtual bool isIdle() const = 0;
    // The manager also takes this link from the clipboard by itself, and so gets it twice.
    virtual bool takesFromClipboard(const QString &link) const
    {
        Q_UNUSED(link);
        return false;
    }

signals:
    void availabilityChanged();
    void outcome(int line, const DownloadOutcome &outcome);
    // Every link handed so far was answered.
    void idle();
};
