/*
 * Stateless conversions between the program's links, folders and outcomes and the forms that KGet
 * takes and gives.
 */
#include "KGetProtocol.h"

#include <QUrl>

DownloadOutcome outcomeOfKGetStatus(int status, const QString &statusText)
{
    using State = DownloadOutcome::State;
    switch (KGetStatus(status)) {
    case KGetStatus::Finished:
    case KGetStatus::FinishedKeepAlive:
        return {State::Downloaded, {}};
    case KGetStatus::Aborted: {
        // Line breaks and runs of spaces fold into single spaces, so a text of blanks alone also
        // gets the fallback words.
        const QString words = statusText.simplified();
        return {State::Failed, words.isEmpty() ? QStringLiteral("причина не сообщена") : words};
    }
    case KGetStatus::Stopped:
    case KGetStatus::Delayed:
        return {State::Queued, {}};
    case KGetStatus::Running:
    case KGetStatus::Moving:
        return {State::Downloading, {}};
    }
    return {State::Downloading, {}}; // a status of a later KGet: not over, as far as known
}

QString kgetSource(const QString &link)
{
    const QUrl url(link);
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    return QString::fromLatin1(url.toEncoded()).replace(u';', u"%3B"_qs);
}

QString kgetDestination(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}
