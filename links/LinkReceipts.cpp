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
    const QStringView form = lastTwo >= 11 && lastTwo <= 14 ? forms.many
                             : last == 1                    ? forms.one
                             : last >= 2 && last <= 4       ? forms.few
                                                            : forms.many;
    return u"%1 %2"_qs.arg(QString::number(number), form);
}

QString names(const QList<LinkReceipts::Reader> &readers, const LabelOf &labelOf)
{
    QStringList names;
    for (const LinkReceipts::Reader reader : readers)
        names.append(labelOf(reader).name);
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
    m_onOffer = noLine;
    m_closedInBatch.clear();
}

void LinkReceipts::offered(int line)
{
    Q_ASSERT(line >= 0);
    if (line < 0)
        return;
    if (size_t(line) >= m_lines.size())
        m_lines.resize(size_t(line) + 1);
    m_onOffer = line;
    Line &offeredLine = m_lines[size_t(line)];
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
    Line &line = m_lines[size_t(lineNumber)];
    const auto take =
        std::find_if(line.took.begin(), line.took.end(),
                     [reader](const Take &existing) { return existing.reader == reader; });
    if (take != line.took.end()) {
        ++take->reads;
        return;
    }
    line.took.push_back({reader, 1});
    if (line.absent) {
        line.absent->missed.removeOne(reader);
        line.absent->closed.removeOne(reader);
        if (line.absent->missed.isEmpty() && line.absent->closed.isEmpty())
            line.absent.reset();
    }
}

void LinkReceipts::replaced(int lineNumber, const QList<Reader> &expected)
{
    if (lineNumber < 0 || size_t(lineNumber) >= m_lines.size())
        return;
    Line &line = m_lines[size_t(lineNumber)];
    for (const Reader reader : expected) {
        if (!hasTaken(line, reader))
            appendOnce(absentOf(line).missed, reader);
    }
    if (lineNumber == m_onOffer)
        m_onOffer = noLine;
}

void LinkReceipts::closed(Reader reader)
{
    appendOnce(m_closedInBatch, reader);
    if (m_onOffer == noLine)
        return;
    Line &line = m_lines[size_t(m_onOffer)];
    if (!hasTaken(line, reader))
        appendOnce(absentOf(line).closed, reader);
}

void LinkReceipts::clear()
{
    m_lines.clear();
    m_lines.shrink_to_fit();
    m_onOffer = noLine;
    m_closedInBatch.clear();
}

LinkReceipts::Receipt LinkReceipts::receipt(int line) const
{
    const Line *record = lineAt(line);
    if (!record)
        return {};
    Receipt receipt;
    receipt.took = QList<Take>(record->took.cbegin(), record->took.cend());
    if (record->absent) {
        receipt.missed = record->absent->missed;
        receipt.closed = record->absent->closed;
    }
    return receipt;
}

LinkReceipts::Mark LinkReceipts::mark(int line) const
{
    const Line *record = lineAt(line);
    if (!record)
        return Mark::None;
    if (record->absent && !record->absent->missed.isEmpty())
        return Mark::Missed;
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
    return &m_lines[size_t(line)];
}

LinkReceipts::Absent &LinkReceipts::absentOf(Line &line)
{
    if (!line.absent)
        line.absent = std::make_unique<Absent>();
    return *line.absent;
}

bool LinkReceipts::hasTaken(const Line &line, Reader reader)
{
    return std::any_of(line.took.cbegin(), line.took.cend(),
                       [reader](const Take &existing) { return existing.reader == reader; });
}

QString describeReceipt(const LinkReceipts::Receipt &receipt, const LabelOf &labelOf)
{
    QStringList lines;
    if (!receipt.took.isEmpty()) {
        QStringList takers;
        for (const LinkReceipts::Take &take : receipt.took) {
            const ReaderLabel label = labelOf(take.reader);
            takers.append(label.channel
                              ? u"%1 (%2)"_qs.arg(label.name, counted(take.reads, readForms))
                              : label.name);
        }
        lines.append(u"Получили: "_qs + takers.join(u", "));
    }
    if (!receipt.missed.isEmpty())
        lines.append(u"Пропустили: "_qs + names(receipt.missed, labelOf));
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
            if (tally == tallies.end())
                tally = tallies.insert(tallies.end(), Tally{take.reader});
            ++tally->lines;
            tally->reads += take.reads;
        }
    }
    std::stable_sort(tallies.begin(), tallies.end(),
                     [](const Tally &a, const Tally &b) { return a.lines > b.lines; });

    const QString head = counted(int(lines.size()), linkForms) + u": "_qs;
    if (tallies.isEmpty() && missed == 0)
        return head + u"их никто не прочитал"_qs;
    QStringList parts;
    for (const Tally &tally : std::as_const(tallies)) {
        const ReaderLabel label = labelOf(tally.reader);
        QString part = u"%1 — %2"_qs.arg(label.name, QString::number(tally.lines));
        if (label.channel)
            part += u" (%1)"_qs.arg(counted(tally.reads, readForms));
        parts.append(part);
    }
    if (missed > 0)
        parts.append(u"пропущено %1"_qs.arg(missed));
    return head + parts.join(u", ");
}
