#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Which programs took each line's link in full, and which of those that read every change
// missed it. A line is a row of the list; its link may be put on the clipboard again.
//
// Events come in as the clipboard's readers are served; receipts and marks come out. A
// reader is a program, whatever its processes and connections.
class LinkReceipts
{
public:
    using Reader = quint32;
    // Nobody known to read it / every reader expected to take it took it / one missed it.
    enum class Mark { None, Taken, Missed };

    // A press of Copy or an offer again begins: programs that closed or fell silent before
    // are not the concern of its lines, and no line is on offer.
    void startBatch();
    // A reader that reads every change and is to take a link. A channel stands for several
    // programs: it missed a link that it read fewer times than the change before it.
    struct Expected
    {
        Reader reader;
        bool channel = false;
    };
    // The line's link is on the clipboard now: reads from now on are the line's, and these
    // readers are to take it. Until they do, or the link leaves the clipboard, the line says
    // they have not taken it yet.
    void offered(int line, const QList<Expected> &expected = {});
    // The reader took the line's link in full, maybe after the next link was put on the
    // clipboard. Each complete read counts, so a read and a check are two reads of one take.
    // A reader that closed is back.
    void took(int line, Reader reader);
    // The line's link left the clipboard (for the next link, or an offer again): these
    // readers, and those it was offered to, were to take it; those that have not, missed it,
    // unless they still take it. Returns whether anybody was to take it.
    bool replaced(int line, const QList<Expected> &expected);
    // The reader's program closed: the line on offer, if the reader has not taken it, and
    // the lines offered after it in the same batch say so. The caller no longer expects it.
    void closed(Reader reader);
    // The reader stopped answering, though its program is still there.
    void silent(Reader reader);
    void clear();

    struct Take
    {
        Reader reader;
        int reads; // over all offers of the line

        friend bool operator==(const Take &, const Take &) = default;
    };
    struct Receipt
    {
        QList<Take> took;     // in the order the readers first took it
        QList<Reader> missed; // expected and never taken
        QList<Reader> closed; // closed before taking it
        QList<Reader> owing;  // expected, and the link is still on the clipboard for them
    };
    Receipt receipt(int line) const; // empty for a line never offered
    Mark mark(int line) const;
    QList<int> missedLines() const; // in the list's order
    QList<Reader> silentInBatch() const { return m_silentInBatch; }

private:
    // Readers that did not take a line are the exception: kept apart, and only when there
    // are any, so that a line costs one small allocation for its takes at most.
    struct Absent
    {
        QList<Take> missed; // with the reads still owed
        QList<Reader> closed;
    };
    struct Line
    {
        std::vector<Take> took;
        std::unique_ptr<Absent> absent;
    };

    const Line *lineAt(int line) const;
    static Absent &absentOf(Line &line);
    static bool hasTaken(const Line &line, Reader reader);
    static int readsOf(const Line &line, Reader reader);
    // How many more reads the reader owes the line, with the reads it was due.
    int owedBy(const Line &line, const Expected &reader) const;
    QList<Reader> owing(int line) const;

    std::vector<Line> m_lines; // indexed by line
    static constexpr int noLine = -1;
    int m_onOffer = noLine;
    QList<Reader> m_closedInBatch;
    QList<Reader> m_silentInBatch;
    // Each reader's reads of the link on offer, and of the change before it.
    QHash<Reader, int> m_readsOnOffer;
    QHash<Reader, int> m_readsBefore;
    int m_lineBefore = noLine;
    // The line whose link is on the clipboard, also between batches, and who is to take it.
    int m_awaitedLine = noLine;
    QList<Expected> m_awaited;
};

// What a reader is called in the texts. A channel stands for several programs (a
// compositor's bridge), so its number of reads is given too.
struct ReaderLabel
{
    QString name;
    bool channel = false;
};
using LabelOf = std::function<ReaderLabel(LinkReceipts::Reader)>;

// A line's tooltip and accessible description, in plain text.
QString describeReceipt(const LinkReceipts::Receipt &receipt, const LabelOf &labelOf);
// One line summing up these lines (a press's batch) and the readers that fell silent in it,
// in plain text.
QString summarizeReceipts(const LinkReceipts &receipts, const QList<int> &lines,
                          const LabelOf &labelOf);
