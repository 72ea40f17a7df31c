#include "TListBox.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QGuiApplication>

// The lines themselves, kept in one QStringList so that adding one costs a single
// append and reading them all copies nothing.
class LinesModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    const QStringList &lines() const { return m_lines; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_lines.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid) ||
            (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
            return {};
        return m_lines.at(index.row());
    }

    void append(const QString &line)
    {
        const int row = int(m_lines.size());
        beginInsertRows({}, row, row);
        m_lines.append(line);
        endInsertRows();
    }

    void clear()
    {
        beginResetModel();
        m_lines.clear();
        endResetModel();
    }

private:
    QStringList m_lines;
};

TListBox::TListBox(QWidget *parent) : QListView(parent), m_lines(new LinesModel(this))
{
    setModel(m_lines);
    setUniformItemSizes(true);
    setEditTriggers(NoEditTriggers);
}

const QStringList &TListBox::Items() const
{
    return m_lines->lines();
}

void TListBox::Add(const QString &line)
{
    m_lines->append(line);
}

void TListBox::Clear()
{
    m_lines->clear();
}

void TListBox::CopySelection()
{
    QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    std::sort(selected.begin(), selected.end());
    QStringList lines;
    lines.reserve(selected.size());
    for (const QModelIndex &index : std::as_const(selected))
        lines.append(Items().at(index.row()));
    QGuiApplication::clipboard()->setText(lines.join(u'\n'));
}
