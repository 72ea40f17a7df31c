#pragma once

#include <QListView>

class LinesModel;

// A list of text lines, unsorted, that takes duplicates and grows at its end. The selected
// lines can be dragged out, as text/uri-list and as text/plain, in list order; nothing can
// be dropped in.
class TListBox : public QListView
{
    Q_OBJECT

public:
    explicit TListBox(QWidget *parent = nullptr);

    const QStringList &Items() const;
    void Add(const QString &line);
    void Clear();

public slots:
    // Puts the selected lines on the clipboard, one a line, in list order.
    void CopySelection();

private:
    LinesModel *m_lines;
};
