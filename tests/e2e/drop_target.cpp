// A window for the drag tests that takes any drop and writes down what it was offered.
//
//     vantrel_drop_target RECORD [-geometry WxH+X+Y]
//
// RECORD is rewritten whole, atomically, on every drag event it sees: how many drags
// entered, how many positions the source sent (XDND's source sends the next one only once
// the last was answered), and each drop: the actions offered and every format's bytes in hex.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {
QJsonArray actionNames(Qt::DropActions actions)
{
    QJsonArray names;
    for (const auto &[action, name] :
         {std::pair{Qt::CopyAction, "copy"}, std::pair{Qt::MoveAction, "move"},
          std::pair{Qt::LinkAction, "link"}})
        if (actions & action)
            names.append(QLatin1String(name));
    return names;
}
} // namespace

class DropTarget : public QWidget
{
public:
    explicit DropTarget(const QString &recordPath) : m_recordPath(recordPath)
    {
        setWindowTitle(QStringLiteral("Drop target"));
        setAcceptDrops(true);
        auto *const layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Drop links here"), this));
        write();
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        m_record["enters"] = m_record["enters"].toInt() + 1;
        answer(*event);
    }

    void dragMoveEvent(QDragMoveEvent *event) override { answer(*event); }

    void dropEvent(QDropEvent *event) override
    {
        const QMimeData &offered = *event->mimeData();
        QJsonObject data;
        for (const QString &format : offered.formats())
            data[format] = QString::fromLatin1(offered.data(format).toHex());
        QJsonArray drops = m_record["drops"].toArray();
        drops.append(QJsonObject{{"actions", actionNames(event->possibleActions())},
                                 {"formats", QJsonArray::fromStringList(offered.formats())},
                                 {"data", data}});
        m_record["drops"] = drops;
        event->setDropAction(Qt::CopyAction);
        event->accept();
        write();
    }

private:
    void answer(QDragMoveEvent &event)
    {
        m_record["positions"] = m_record["positions"].toInt() + 1;
        event.setDropAction(Qt::CopyAction);
        event.accept();
        write();
    }

    void write()
    {
        QSaveFile file(m_recordPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(m_record).toJson()) < 0 ||
            !file.commit())
            qFatal("cannot write %s", qPrintable(m_recordPath));
    }

    const QString m_recordPath;
    QJsonObject m_record{{"enters", 0}, {"positions", 0}, {"drops", QJsonArray()}};
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (app.arguments().size() != 2)
        qFatal("usage: vantrel_drop_target RECORD [-geometry WxH+X+Y]");
    DropTarget target(app.arguments().at(1));
    target.show();
    return app.exec();
}
