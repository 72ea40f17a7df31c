/*
 * Keeps, per line, the latest state and message heard about its link, and turns them into Russian
 * text for the user. A line must go through handed() before record() accepts anything for it, and
 * once it reaches a finished state only handed() moves it to another. The queries read through
 * lineAt(), which hides lines never handed over, so the summary functions can pass over such lines
 * without checks of their own. Messages are stored once in a shared list, and each line holds an
 * index into it.
 */
#include "DownloadReceipts.h"

#include <algorithm>
#include <array>

namespace {

using State = DownloadOutcome::State;

// What the manager will say no more about.
bool isFinished(State state)
{
    // NotSent is left out, so a later word can still replace it; isPending() therefore has to
    // exclude it separately.
    return state == State::Downloaded || state == State::Failed || state == State::Removed ||
           state == State::HandedOver;
}

// Text from the manager, kept apart from the text around it, as readers' names are.
QString isolated(const QString &text)
{
    // These are the Unicode first-strong isolate and its closing mark: right-to-left text inside
    // cannot reorder the words around it.
    return u'\u2068' + text + u'\u2069';
}

} // namespace

void DownloadReceipts::handed(int line)
{
    Q_ASSERT(line >= 0);
    // The assertion vanishes in release builds. Without this check, -1 would become the largest
    // size_t, adding 1 would wrap to 0, and the resize would empty the list.
    if (line < 0)
        return;
    // Lines skipped by the growth get handed = false, so they still count as never handed.
    if (size_t(line) >= m_lines.size())
        m_lines.resize(size_t(line) + 1);
    m_lines[size_t(line)] = {true, State::Sending, 0};
}

void DownloadReceipts::record(int lineNumber, const DownloadOutcome &outcome)
{
    if (lineNumber < 0 || size_t(lineNumber) >= m_lines.size())
        return;
    Line &line = m_lines[size_t(lineNumber)];
    // A finished state accepts only itself again: after Failed, a second Failed may bring a
    // message, while a late Downloading is dropped.
    if (!line.handed || (isFinished(line.state) && outcome.state != line.state))
        return;
    quint32 message = 0;
    if (!outcome.message.isEmpty()) {
        const auto known = m_messageIndex.constFind(outcome.message);
        if (known != m_messageIndex.cend()) {
            message = *known;
        } else {
            // The list starts with an empty string at 0, so the first real message gets index 1
            // and 0 keeps meaning none.
            message = quint32(m_messages.size());
            m_messages.append(outcome.message);
            m_messageIndex.insert(outcome.message, message);
        }
    } else if (outcome.state == line.state) {
        // With a new state and no text, the index stays 0, so an old error does not cling to a
        // resumed download.
        message = line.message; // a later word of the same state keeps what was said
    }
    line.state = outcome.state;
    line.message = message;
}

void DownloadReceipts::clear()
{
    m_lines.clear();
    m_lines.shrink_to_fit();
    // The empty entry at 0 must come back: outcomeOf() looks up index 0 for lines without a
    // message.
    m_messages = QStringList{QString()};
    m_messageIndex.clear();
}

// The pointer goes stale when handed() grows the list or clear() empties it, so use it at once.
const DownloadReceipts::Line *DownloadReceipts::lineAt(int line) const
{
    if (line < 0 || size_t(line) >= m_lines.size() || !m_lines[size_t(line)].handed)
        return nullptr;
    return &m_lines[size_t(line)];
}

std::optional<DownloadOutcome> DownloadReceipts::outcomeOf(int line) const
{
    const Line *record = lineAt(line);
    if (!record)
        return std::nullopt;
    return DownloadOutcome{record->state, m_messages.at(record->message)};
}

bool DownloadReceipts::isMissed(int line) const
{
    const Line *record = lineAt(line);
    return record && (record->state == State::Failed || record->state == State::NotSent);
}

bool DownloadReceipts::isPending(int line) const
{
    const Line *record = lineAt(line);
    return record && !isFinished(record->state) && record->state != State::NotSent;
}

bool DownloadReceipts::isDownloaded(int line) const
{
    const Line *record = lineAt(line);
    return record && record->state == State::Downloaded;
}

QList<int> DownloadReceipts::missedLines() const
{
    QList<int> lines;
    for (size_t line = 0; line < m_lines.size(); ++line) {
        if (isMissed(int(line)))
            lines.append(int(line));
    }
    return lines;
}

QString describeDownload(const QString &manager, const DownloadOutcome &outcome)
{
    QString words;
    switch (outcome.state) {
    case State::Sending:
        words = QStringLiteral("передаётся");
        break;
    case State::Queued:
        words = QStringLiteral("в очереди");
        break;
    case State::Downloading:
        words = QStringLiteral("скачивается");
        break;
    case State::Paused:
        words = QStringLiteral("приостановлено");
        break;
    case State::Downloaded:
        words = QStringLiteral("скачано");
        break;
    case State::Failed:
        words = QStringLiteral("ошибка");
        break;
    case State::Removed:
        words = QStringLiteral("удалено в %1").arg(manager);
        break;
    case State::NotSent:
        words = QStringLiteral("не передано");
        break;
    case State::HandedOver:
        words = QStringLiteral("передано");
        break;
    }
    // Appended after the manager's name was filled in above, so a "%1" inside the message is not
    // taken for a placeholder.
    if (!outcome.message.isEmpty())
        words += u" — "_qs + isolated(outcome.message);
    // Both values go into one arg() call, which does not search the inserted text for
    // placeholders; chained calls would.
    return u"%1: %2"_qs.arg(manager, words);
}

QString summarizeDownloads(const DownloadReceipts &receipts, const QList<int> &lines,
                           const QString &manager)
{
    // In the order a user asks: what came, what is still coming, what did not.
    struct Count
    {
        State state;
        QStringView words;
        int lines = 0;
    };
    // The order here is the order of the output. A state missing from this table would be left out
    // of the summary without notice.
    std::array counts{
        Count{State::Downloaded, u"скачано"},  Count{State::Downloading, u"скачивается"},
        Count{State::Queued, u"в очереди"},    Count{State::Sending, u"передаётся"},
        Count{State::HandedOver, u"передано"}, Count{State::Paused, u"приостановлено"},
        Count{State::Removed, u"удалено"},     Count{State::Failed, u"ошибок"},
        Count{State::NotSent, u"не передано"}};
    bool any = false;
    // A line number given twice is counted twice. Two lines downloaded and one failed give
    // "скачано 2, ошибок 1".
    for (const int line : lines) {
        const std::optional<DownloadOutcome> outcome = receipts.outcomeOf(line);
        if (!outcome)
            continue;
        any = true;
        for (Count &count : counts) {
            if (count.state == outcome->state)
                ++count.lines;
        }
    }
    if (!any)
        return {};
    QStringList parts;
    for (const Count &count : counts) {
        if (count.lines > 0)
            parts.append(u"%1 %2"_qs.arg(count.words).arg(count.lines));
    }
    return u"%1: %2"_qs.arg(manager, parts.join(u", "));
}

QString handedTwiceNote(const QString &manager)
{
    return QStringLiteral("%1 получает каждую ссылку дважды: и из буфера обмена").arg(manager);
}

QString notSentMessage(const DownloadReceipts &receipts, const QList<int> &lines,
                       const QString &manager)
{
    QList<std::pair<QString, int>> reasons; // in the order first met
    int total = 0;
    for (const int line : lines) {
        const std::optional<DownloadOutcome> outcome = receipts.outcomeOf(line);
        if (!outcome || outcome->state != State::NotSent)
            continue;
        ++total;
        // Grouping is by exact text; a linear search keeps the reasons in the order first met.
        auto reason = std::find_if(reasons.begin(), reasons.end(), [&](const auto &known) {
            return known.first == outcome->message;
        });
        if (reason == reasons.end())
            reasons.append({outcome->message, 1});
        else
            ++reason->second;
    }
    if (total == 0)
        return {};
    // Russian picks the noun form by the last digit, except that 11 to 14 take the plural: 21
    // gives "ссылку", 22 "ссылки", 12 and 25 "ссылок".
    const int lastTwo = total % 100;
    const int last = total % 10;
    const QStringView links = lastTwo >= 11 && lastTwo <= 14 ? u"ссылок"
                              : last == 1                    ? u"ссылку"
                              : last >= 2 && last <= 4       ? u"ссылки"
                                                             : u"ссылок";
    QString why;
    // A single reason applies to every counted line, so it stands without a number; several are
    // each preceded by their count, as in "3 — reason; 1 — other".
    if (reasons.size() == 1) {
        why = reasons.constFirst().first;
    } else {
        QStringList parts;
        for (const auto &[reason, count] : std::as_const(reasons))
            parts.append(u"%1 — %2"_qs.arg(count).arg(reason));
        why = parts.join(u"; ");
    }
    const QString marked = total == 1 ? u"Она отмечена в списке; когда %1 будет доступен, "
                                        u"Ctrl+Shift+R передаст её снова."_qs
                                      : u"Они отмечены в списке; когда %1 будет доступен, "
                                        u"Ctrl+Shift+R передаст их снова."_qs;
    // The second sentence is filled in separately and then joined, so its "%1" cannot mix with the
    // numbering of the first or with text in the reasons.
    return u"%1 не получил %2 %3: %4.\n"_qs.arg(manager, QString::number(total), links, why) +
           marked.arg(manager);
}
