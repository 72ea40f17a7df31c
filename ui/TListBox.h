#pragma once

#include <QListView>

class LinesModel;

// A list of text lines, unsorted, that takes duplicates and grows at its end.
class TListBox : public QListView
{
public:
    explicit TListBox(QWidget *parent = nullptr);

    const QStringList &Items() const;
    void Add(const QString &line);
    void Clear();

private:
    LinesModel *m_lines;
};
