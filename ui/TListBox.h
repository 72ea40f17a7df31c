#pragma once

#include <QListView>

#include <functional>

class LinesModel;

// A list of text lines, unsorted, that takes duplicates and grows at its end. The selected
// lines can be dragged out, as text/uri-list and as text/plain, in list order; nothing can
// be dropped in.
//
// Each line may carry a receipt: a mark beside it, and a description shown as its tooltip
// and given to screen readers. The list asks for a line's receipt whenever it shows the
// line and keeps none itself.
class TListBox : public QListView
{
    Q_OBJECT

public:
    enum class Mark { None, Taken, Missed };
    Q_ENUM(Mark)

    explicit TListBox(QWidget *parent = nullptr);

    const QStringList &Items() const;
    void Add(const QString &line);
    void Clear();

    // Where each line's receipt comes from: its mark, asked when a line is drawn, and its
    // description (plain text, shown as it is), asked for its tooltip and by screen readers.
    // None by default.
    void SetReceipts(std::function<Mark(int line)> markOf,
                     std::function<QString(int line)> describe);
    // The receipts of lines first..last changed: they are shown anew.
    void ReceiptsChanged(int first, int last);
    // The selected lines, in list order.
    QList<int> SelectedLines() const;

public slots:
    // Puts the selected lines on the clipboard, one a line, in list order.
    void CopySelection();

protected:
    void changeEvent(QEvent *event) override;

private:
    void drawMarks();

    LinesModel *m_lines;
};
