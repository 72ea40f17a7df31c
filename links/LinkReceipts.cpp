/*
 * Records for each line who read its link, who missed it and who closed before reading it, and
 * turns these records into texts. offered() opens a line and notes who is to take it, took()
 * counts reads, even late ones, and replaced() turns reads still owed into misses. Reads of the
 * current change and of the one before are counted apart, because a channel's reads of one change
 * set how many it owes the next. A miss is provisional: later reads of the line pay it off. Marks
 * and receipts are worked out from the records on request.
 */
#include "LinkReceipts.h"

#include <QStringList>

#include <algorithm>

namespace {

// A noun's forms after a number: 1 ссылка, 2 ссылки, 5 ссылок.
struct Forms
{
    QStringView one;
    QStringView few;
    QStringView many;
};
constexpr Forms linkForms{u"ссылка", u"ссылки", u"ссылок"};
constexpr Forms readForms{u"чтение", u"чтения", u"чтений"};

QString counted(int number, const Forms &forms)
{
    const int lastTwo = number % 100;
    const int last = number % 10;
    // The teens are tested first because their last digit misleads: 12 ends in 2 but takes the
    // "many" form, while 22 takes "few" and 21 takes "one". 0 falls through to "many".
    const QStringView form = lastTwo >= 11 && lastTwo <= 14 ? forms.many
                             : last == 1                    ? forms.one
                             : last >= 2 && last <= 4       ? forms.few
                                                            : forms.many;
    return u"%1 %2"_qs.arg(QString::number(number), form);
}

// A reader's name, kept apart from the text around it: a right-to-left name leaves its
// count and the names after it where they are.
QString isolated(const QString &name)
{
    return u'\u2068' + name + u'\u2069'; // first strong isolate ... pop directional isolate
}

QString names(const QList<LinkReceipts::Reader> &readers, const LabelOf &labelOf)
{
    QStringList names;
    for (const LinkReceipts::Reader reader : readers)
        names.append(isolated(labelOf(reader).name));
    return names.join(u", ");
}

template <typename List, typename Value> void appendOnce(List &list, const Value &value)
{
    if (std::find(list.cbegin(), list.cend(), value) == list.cend())
        list.push_back(value);
}

} // namespace

void LinkReceipts::startBatch()
{
    // m_awaitedLine and m_awaited are left alone: the last batch's link may still be on the
    // clipboard, and replaced() needs them to tell who missed it.
    m_onOffer = noLine;
    m_closedInBatch.clear();
    m_silentInBatch.clear();
}

void LinkReceipts::offered(int line, const QList<Expected> &expected)
{
    Q_ASSERT(line >= 0);
    if (line < 0)
        return;
    // Lines skipped over get empty records, which mark() reports as None. Growing may move the
    // whole vector, so the reference to the line is taken only afterwards.
    if (size_t(line) >= m_lines.size())
        m_lines.resize(size_t(line) + 1);
    m_onOffer = line;
    m_awaitedLine = line;
    m_awaited = expected;
    m_readsOnOffer.clear();
    Line &offeredLine = m_lines[size_t(line)];
    // A program that closed earlier in the batch is noted on each later line too, unless it had
    // already taken that line in an earlier offer.
    for (const Reader reader : std::as_const(m_closedInBatch)) {
        if (!hasTaken(offeredLine, reader))
            appendOnce(absentOf(offeredLine).closed, reader);
    }
}

void LinkReceipts::took(int lineNumber, Reader reader)
{
    if (lineNumber < 0 || size_t(lineNumber) >= m_lines.size())
        return;
    m_closedInBatch.removeOne(reader);
    // A late read still raises the count of the change before, and with it what a channel owes the
    // link now on offer.
    if (lineNumber == m_onOffer)
        ++m_readsOnOffer[reader];
    else if (lineNumber == m_lineBefore)
        ++m_readsBefore[reader];
    Line &line = m_lines[size_t(lineNumber)];
    const auto take =
        std::find_if(line.took.begin(), line.took.end(),
                     [reader](const Take &existing) { return existing.reader == reader; });
    if (take != line.took.end())
        ++take->reads;
    else
        line.took.push_back({reader, 1});
    if (!line.absent)
        return;
    QList<Take> &missed = line.absent->missed;
    const auto owed = std::find_if(missed.begin(), missed.end(),
                                   [reader](const Take &miss) { return miss.reader == reader; });
    // Each late read pays off one owed read: a channel that owes 2 stays listed as missed after
    // the first and is dropped at the second.
    if (owed != missed.end() && --owed->reads <= 0)
        missed.erase(owed);
    line.absent->closed.removeOne(reader);
    // An Absent is kept only while it names somebody, so the line's memory shrinks back once the
    // last entry goes.
    if (missed.isEmpty() && line.absent->closed.isEmpty())
        line.absent.reset();
}

bool LinkReceipts::replaced(int lineNumber, const QList<Expected> &expected)
{
    if (lineNumber < 0 || size_t(lineNumber) >= m_lines.size())
        return false;
    Line &line = m_lines[size_t(lineNumber)];
    QList<Expected> due = expected;
    if (lineNumber == m_awaitedLine) {
        // A reader that fell silent in the batch before owes its last link all the same.
        for (const Expected &reader : std::as_const(m_awaited)) {
            // The caller's entry wins over the one stored at the offer, so each reader is judged
            // once, with the caller's channel flag.
            if (std::none_of(due.cbegin(), due.cend(), [&reader](const Expected &other) {
                    return other.reader == reader.reader;
                }))
                due.append(reader);
        }
        m_awaitedLine = noLine;
        m_awaited.clear();
    }
    for (const Expected &reader : std::as_const(due)) {
        // If a channel read the change before twice and this link once, it is due 2 and owes 1,
        // which is recorded as a miss of one read.
        const int owed = owedBy(line, reader);
        if (owed <= 0)
            continue;
        QList<Take> &missed = absentOf(line).missed;
        if (std::none_of(missed.cbegin(), missed.cend(),
                         [&reader](const Take &miss) { return miss.reader == reader.reader; }))
            missed.append({reader.reader, owed});
    }
    // The counts move on only after the loop above: owedBy() measures against m_readsBefore, and
    // moved earlier they would compare this link with its own reads.
    if (lineNumber == m_onOffer) {
        m_onOffer = noLine;
        m_lineBefore = lineNumber;
        m_readsBefore = std::exchange(m_readsOnOffer, {});
    }
    return !due.isEmpty();
}

void LinkReceipts::closed(Reader reader)
{
    // The closing is remembered even with no line on offer, since offered() copies it to the lines
    // that follow. Leaving m_awaited keeps the reader from being counted as missed through the
    // stored list.
    appendOnce(m_closedInBatch, reader);
    m_awaited.removeIf([reader](const Expected &awaited) { return awaited.reader == reader; });
    if (m_onOffer == noLine)
        return;
    Line &line = m_lines[size_t(m_onOffer)];
    if (!hasTaken(line, reader))
        appendOnce(absentOf(line).closed, reader);
}

void LinkReceipts::silent(Reader reader)
{
    // Falling silent changes no line's record. It only feeds the summary, and the reader can still
    // be found to have missed its link.
    appendOnce(m_silentInBatch, reader);
}

void LinkReceipts::clear()
{
    m_lines.clear();
    m_lines.shrink_to_fit();
    m_onOffer = noLine;
    m_lineBefore = noLine;
    m_awaitedLine = noLine;
    m_awaited.clear();
    m_closedInBatch.clear();
    m_silentInBatch.clear();
    m_readsOnOffer.clear();
    m_readsBefore.clear();
}

LinkReceipts::Receipt LinkReceipts::receipt(int line) const
{
    const Line *record = lineAt(line);
    if (!record)
        return {};
    Receipt receipt;
    receipt.took = QList<Take>(record->took.cbegin(), record->took.cend());
    if (record->absent) {
        for (const Take &miss : record->absent->missed)
            receipt.missed.append(miss.reader);
        receipt.closed = record->absent->closed;
    }
    receipt.owing = owing(line);
    return receipt;
}

LinkReceipts::Mark LinkReceipts::mark(int line) const
{
    const Line *record = lineAt(line);
    if (!record)
        return Mark::None;
    // One miss outweighs any number of takes. A closed reader does not: a line taken by one reader
    // and closed on by another is still Taken.
    if (record->absent && !record->absent->missed.isEmpty())
        return Mark::Missed;
    if (!owing(line).isEmpty())
        return Mark::None;
    // A reader that was expected and missed nothing took it.
    return record->took.empty() ? Mark::None : Mark::Taken;
}

QList<int> LinkReceipts::missedLines() const
{
    QList<int> lines;
    for (size_t line = 0; line < m_lines.size(); ++line) {
        if (mark(int(line)) == Mark::Missed)
            lines.append(int(line));
    }
    return lines;
}

const LinkReceipts::Line *LinkReceipts::lineAt(int line) const
{
    if (line < 0 || size_t(line) >= m_lines.size())
        return nullptr;
    // The pointer is good only until offered() grows the vector or clear() empties it.
    return &m_lines[size_t(line)];
}

LinkReceipts::Absent &LinkReceipts::absentOf(Line &line)
{
    if (!line.absent)
        line.absent = std::make_unique<Absent>();
    return *line.absent;
}

int LinkReceipts::readsOf(const Line &line, Reader reader)
{
    const auto take =
        std::find_if(line.took.cbegin(), line.took.cend(),
                     [reader](const Take &existing) { return existing.reader == reader; });
    // Reads add up over all offers of the line, so an ordinary reader that took it once owes
    // nothing when it is offered again.
    return take == line.took.cend() ? 0 : take->reads;
}

int LinkReceipts::owedBy(const Line &line, const Expected &reader) const
{
    // A channel with no reads of the change before still owes one. Extra reads make the result
    // negative, which callers treat as nothing owed.
    const int due = reader.channel ? std::max(1, m_readsBefore.value(reader.reader)) : 1;
    return due - readsOf(line, reader.reader);
}

QList<LinkReceipts::Reader> LinkReceipts::owing(int lineNumber) const
{
    QList<Reader> readers;
    const Line *line = lineNumber == m_awaitedLine ? lineAt(lineNumber) : nullptr;
    if (!line)
        return readers;
    for (const Expected &reader : m_awaited) {
        // A reader already noted as closed or missed, perhaps from an earlier offer of this line,
        // is not listed as owing as well.
        const bool absent =
            line->absent &&
            (line->absent->closed.contains(reader.reader) ||
             std::any_of(line->absent->missed.cbegin(), line->absent->missed.cend(),
                         [&reader](const Take &miss) { return miss.reader == reader.reader; }));
        if (!absent && owedBy(*line, reader) > 0)
            readers.append(reader.reader);
    }
    return readers;
}

bool LinkReceipts::hasTaken(const Line &line, Reader reader)
{
    return readsOf(line, reader) > 0;
}

QString describeReceipt(const LinkReceipts::Receipt &receipt, const LabelOf &labelOf)
{
    QStringList lines;
    if (!receipt.took.isEmpty()) {
        QStringList takers;
        for (const LinkReceipts::Take &take : receipt.took) {
            const ReaderLabel label = labelOf(take.reader);
            const QString name = isolated(label.name);
            // Both values go into one arg() call, so a "%2" inside a program's name is not taken
            // for a placeholder.
            takers.append(label.channel ? u"%1 (%2)"_qs.arg(name, counted(take.reads, readForms))
                                        : name);
        }
        lines.append(u"Получили: "_qs + takers.join(u", "));
    }
    if (!receipt.missed.isEmpty())
        lines.append(u"Пропустили: "_qs + names(receipt.missed, labelOf));
    if (!receipt.owing.isEmpty())
        lines.append(u"Ещё не получили: "_qs + names(receipt.owing, labelOf));
    if (!receipt.closed.isEmpty())
        lines.append(u"Закрылись: "_qs + names(receipt.closed, labelOf));
    if (lines.isEmpty())
        return u"Эту ссылку никто не читал"_qs;
    return lines.join(u'\n');
}

QString summarizeReceipts(const LinkReceipts &receipts, const QList<int> &lines,
                          const LabelOf &labelOf)
{
    struct Tally
    {
        LinkReceipts::Reader reader;
        int lines = 0;
        int reads = 0;
    };
    QList<Tally> tallies; // in the order of first takes
    int missed = 0;
    for (const int line : lines) {
        if (receipts.mark(line) == LinkReceipts::Mark::Missed)
            ++missed;
        for (const LinkReceipts::Take &take : receipts.receipt(line).took) {
            auto tally = std::find_if(tallies.begin(), tallies.end(), [&](const Tally &other) {
                return other.reader == take.reader;
            });
            // insert() may move the list's storage, so the iterator it returns replaces the old
            // one before the counts are raised.
            if (tally == tallies.end())
                tally = tallies.insert(tallies.end(), Tally{take.reader});
            ++tally->lines;
            tally->reads += take.reads;
        }
    }
    // Readers with equally many lines keep the order of their first takes, which an unstable sort
    // could shuffle.
    std::stable_sort(tallies.begin(), tallies.end(),
                     [](const Tally &a, const Tally &b) { return a.lines > b.lines; });

    const QString head = counted(int(lines.size()), linkForms) + u": "_qs;
    const QList<LinkReceipts::Reader> silent = receipts.silentInBatch();
    const QString fellSilent =
        silent.isEmpty() ? QString() : u"; перестали отвечать: "_qs + names(silent, labelOf);
    // Misses alone are enough to go on: with no takes and 2 missed lines the summary still gives
    // the missed count.
    if (tallies.isEmpty() && missed == 0)
        return head + u"их никто не прочитал"_qs + fellSilent;
    QStringList parts;
    for (const Tally &tally : std::as_const(tallies)) {
        const ReaderLabel label = labelOf(tally.reader);
        QString part = u"%1 — %2"_qs.arg(isolated(label.name), QString::number(tally.lines));
        if (label.channel)
            part += u" (%1)"_qs.arg(counted(tally.reads, readForms));
        parts.append(part);
    }
    if (missed > 0)
        parts.append(u"пропущено %1"_qs.arg(missed));
    return head + parts.join(u", ") + fellSilent;
}
