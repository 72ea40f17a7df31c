#include "TListBox.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

using Mark = TListBox::Mark;

namespace {
// The text that Copy puts on the clipboard and a drag offers as text/plain.
QString joinedLines(const QStringList &lines)
{
    return lines.join(u'\n');
}

// A mark on a disc of its colour, so that it reads on light, dark and selected rows alike,
// and tells itself apart by its sign as well as by its colour. None draws nothing.
void paintMark(QPainter &painter, const QRectF &square, Mark mark)
{
    if (mark == Mark::None)
        return;
    const QRectF disc = square.adjusted(0.5, 0.5, -0.5, -0.5);
    const auto at = [&disc](qreal x, qreal y) {
        return disc.topLeft() + QPointF(x * disc.width(), y * disc.height());
    };
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(mark == Mark::Taken ? QColor(0x2e, 0x7d, 0x32) : QColor(0xc6, 0x28, 0x28));
    painter.drawEllipse(disc);
    painter.setPen(
        QPen(Qt::white, disc.width() * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (mark == Mark::Taken) {
        painter.drawPolyline(QList<QPointF>{at(0.27, 0.53), at(0.43, 0.69), at(0.74, 0.35)});
    } else {
        painter.drawLine(at(0.33, 0.33), at(0.67, 0.67));
        painter.drawLine(at(0.67, 0.33), at(0.33, 0.67));
    }
}

// The mark drawn once for each device pixel ratio, each pixmap filling its device pixels.
QIcon markIcon(Mark mark, int side, const QList<qreal> &ratios)
{
    QIcon icon;
    for (const qreal ratio : ratios) {
        QPixmap pixmap(QSize(side, side) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintMark(painter, QRectF(0, 0, side, side), mark);
        painter.end();
        // Selected rows keep the mark's own colours rather than a highlight tint.
        icon.addPixmap(pixmap, QIcon::Normal);
        icon.addPixmap(pixmap, QIcon::Selected);
    }
    return icon;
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
        if (!checkIndex(index, CheckIndexOption::IndexIsValid))
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return m_lines.at(index.row());
        case Qt::DecorationRole:
            // Once lines have receipts, a line without a mark keeps the mark's room, so that
            // the text of every line starts at the same place.
            if (!m_markOf)
                return {};
            if (m_marks.isEmpty())
                m_marks = m_drawMarks();
            return m_marks.at(int(m_markOf(index.row())));
        case Qt::ToolTipRole:
            // A tooltip guesses whether its text is markup. The names in a description come
            // from other programs, so it goes as rich text with all of it escaped.
            return textOrNothing(
                [](const QString &description) { return Qt::convertFromPlainText(description); },
                index);
        case Qt::AccessibleDescriptionRole:
            return textOrNothing([](const QString &description) { return description; }, index);
        default:
            return {};
        }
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
        for (const QString &line : lines) {
            // A link that is no URL goes as text only.
            if (const QUrl url(line); url.isValid())
                urls.append(url);
        }
        auto *const mimeData = new QMimeData;
        if (!urls.isEmpty())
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

    void setReceipts(std::function<Mark(int line)> markOf,
                     std::function<QString(int line)> describe)
    {
        m_markOf = std::move(markOf);
        m_describe = std::move(describe);
        receiptsChanged(0, rowCount() - 1);
    }

    void receiptsChanged(int first, int last)
    {
        first = std::max(first, 0);
        last = std::min(last, rowCount() - 1);
        if (first <= last)
            emit dataChanged(index(first), index(last), receiptRoles);
    }

    // Draws the marks of None, Taken and Missed, in that order: when a line first shows one,
    // not at start, and again after this is called.
    void setMarks(std::function<QList<QIcon>()> draw)
    {
        m_drawMarks = std::move(draw);
        m_marks.clear();
    }

private:
    static inline const QList<int> receiptRoles{Qt::DecorationRole, Qt::ToolTipRole,
                                                Qt::AccessibleDescriptionRole};

    template <typename Shown> QVariant textOrNothing(Shown shown, const QModelIndex &index) const
    {
        if (!m_describe)
            return {};
        const QString description = m_describe(index.row());
        return description.isEmpty() ? QVariant() : QVariant(shown(description));
    }

    QStringList m_lines;
    std::function<Mark(int line)> m_markOf;
    std::function<QString(int line)> m_describe;
    std::function<QList<QIcon>()> m_drawMarks;
    mutable QList<QIcon> m_marks;
};

TListBox::TListBox(QWidget *parent) : QListView(parent), m_lines(new LinesModel(this))
{
    setModel(m_lines);
    setUniformItemSizes(true);
    setEditTriggers(NoEditTriggers);
    setDragDropMode(DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    drawMarks();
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

void TListBox::SetReceipts(std::function<Mark(int line)> markOf,
                           std::function<QString(int line)> describe)
{
    m_lines->setReceipts(std::move(markOf), std::move(describe));
    // The marks' room changes where the text of each line starts.
    scheduleDelayedItemsLayout();
}

void TListBox::ReceiptsChanged(int first, int last)
{
    m_lines->receiptsChanged(first, last);
}

QList<int> TListBox::SelectedLines() const
{
    QList<int> lines;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        lines.append(index.row());
    std::sort(lines.begin(), lines.end());
    return lines;
}

void TListBox::changeEvent(QEvent *event)
{
    QListView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        drawMarks();
}

// The marks are as tall as a line of text.
void TListBox::drawMarks()
{
    const int side = fontMetrics().height();
    setIconSize(QSize(side, side));
    QList<qreal> ratios{1, 2};
    if (!ratios.contains(devicePixelRatioF()))
        ratios.append(devicePixelRatioF());
    m_lines->setMarks([side, ratios] {
        return QList<QIcon>{markIcon(Mark::None, side, ratios), markIcon(Mark::Taken, side, ratios),
                            markIcon(Mark::Missed, side, ratios)};
    });
    m_lines->receiptsChanged(0, m_lines->rowCount() - 1);
}

void TListBox::CopySelection()
{
    const QStringList lines = m_lines->linesAt(selectionModel()->selectedRows());
    if (lines.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(joinedLines(lines));
}
