#include "TListBox.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace {
// The text that Copy puts on the clipboard and a drag offers as text/plain.
QString joinedLines(const QStringList &lines)
{
    return lines.join(u'\n');
}
} // namespace

// The lines themselves, kept in one QStringList so that adding one costs a single
// append and reading them all copies nothing.
class LinesModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    const QStringList &lines() const { return m_lines; }

    // The lines at these indexes in list order, whatever order they were selected in.
    QStringList linesAt(QModelIndexList indexes) const
    {
        std::sort(indexes.begin(), indexes.end());
        QStringList lines;
        lines.reserve(indexes.size());
        for (const QModelIndex &index : std::as_const(indexes))
            lines.append(m_lines.at(index.row()));
        return lines;
    }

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

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled;
    }

    QStringList mimeTypes() const override
    {
        return {QStringLiteral("text/uri-list"), QStringLiteral("text/plain")};
    }

    // The links as drop targets read them. Each URL is parsed from the text as typed, so
    // that a plain link goes out unchanged; what a URL may not hold (spaces, Cyrillic) is
    // percent-encoded and a Unicode host is written in its ACE form.
    QMimeData *mimeData(const QModelIndexList &indexes) const override
    {
        const QStringList lines = linesAt(indexes);
        if (lines.isEmpty())
            return nullptr;
        QList<QUrl> urls;
        urls.reserve(lines.size());
        for (const QString &line : lines)
            urls.append(QUrl(line));
        auto *const mimeData = new QMimeData;
        mimeData->setUrls(urls);
        mimeData->setText(joinedLines(lines));
        return mimeData;
    }

    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    // Nothing may be dropped into the list: it only grows by links made.
    Qt::DropActions supportedDropActions() const override { return Qt::IgnoreAction; }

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
    setDragDropMode(DragOnly);
    setDefaultDropAction(Qt::CopyAction);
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
    const QStringList lines = m_lines->linesAt(selectionModel()->selectedRows());
    if (lines.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(joinedLines(lines));
}
