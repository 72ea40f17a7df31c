#include "WindowFixture.h"

#include "DownloadManager.h"
#include "TComboBox.h"
#include "TListBox.h"
#include "TSpinEdit.h"

#include <QIcon>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>

using State = DownloadOutcome::State;

namespace {
// A download manager that answers as the test says: found when running, and each link's
// outcome when told.
class FakeManager : public DownloadManager
{
public:
    using DownloadManager::DownloadManager;

    QString name() const override { return QStringLiteral("fake"); }
    // As a real one, looking takes a while.
    void find() override
    {
        m_availability = Availability::Looking;
        emit availabilityChanged();
        QTimer::singleShot(0, this, [this] {
            m_availability = running ? Availability::Found : Availability::NotFound;
            emit availabilityChanged();
        });
    }
    Availability availability() const override { return m_availability; }
    bool needsSecret() const override { return false; }
    void setSecret(const QString &) override {}
    void hand(const QList<Link> &links) override { handed += links; }
    bool isIdle() const override { return answered; }

    void answer(const QList<std::pair<int, DownloadOutcome>> &outcomes)
    {
        for (const auto &[line, said] : outcomes)
            emit outcome(line, said);
        answered = true;
        emit idle();
    }

    bool running = true;
    bool answered = false;
    QList<Link> handed;

private:
    Availability m_availability = Availability::Looking;
};

// The window with the fake as its one download manager, found.
struct ManagedWindow
{
    explicit ManagedWindow(bool running = true)
        : window([this, running](QObject *parent) {
              manager = new FakeManager(parent);
              manager->running = running;
              return QList<DownloadManager *>{manager};
          })
    {}

    // The manager's entry, once the window is drawn and has looked for it.
    bool managerListed()
    {
        return QTest::qWaitFor([this] {
            return chooser()->count() == 2 &&
                   manager->availability() != DownloadManager::Availability::Looking;
        });
    }
    TComboBox *chooser() const { return window.control<TComboBox>("ComboBox1"); }
    bool entryEnabled() const
    {
        return qobject_cast<QStandardItemModel *>(chooser()->model())->item(1)->isEnabled();
    }

    WindowFixture window;
    FakeManager *manager = nullptr;
};

// How a line's mark looks, told by a pixel of its disc above the sign.
QString lookOf(const TListBox &list, int line)
{
    const auto icon = list.model()->index(line, 0).data(Qt::DecorationRole).value<QIcon>();
    const QImage mark = icon.pixmap(list.iconSize()).toImage();
    const QColor pixel = mark.pixelColor(mark.width() / 2, mark.height() / 6);
    if (pixel.alpha() == 0)
        return QStringLiteral("blank");
    if (pixel.green() > 2 * pixel.red() && pixel.green() > pixel.blue())
        return QStringLiteral("green");
    if (pixel.red() > 2 * pixel.green() && pixel.red() > pixel.blue())
        return QStringLiteral("red");
    return pixel.name();
}
} // namespace

// The window and a download manager: what each line shows of its link's download, and the
// manager's entry in the drop-down.
class TestWindowDownloads : public QObject
{
    Q_OBJECT

private slots:
    void lineMarkedRedWhenTheManagerFailedOrNeverGotIt();
    void managerFoundAgainWhenTheListOpens();
};

// With nobody reading the clipboard, a line's mark is its download's: red when the manager
// gave up on it or never got it, green once downloaded, none while it may still come or
// when its user removed it. The lines not sent are told of once the manager has answered
// for every link, in one message.
void TestWindowDownloads::lineMarkedRedWhenTheManagerFailedOrNeverGotIt()
{
    const QList<std::pair<DownloadOutcome, QString>> cases{
        {{State::Downloaded, {}}, "green"},
        {{State::Failed, QStringLiteral("Resource not found")}, "red"},
        {{State::NotSent, QStringLiteral("fake не запущен")}, "red"},
        {{State::Sending, {}}, "blank"},
        {{State::Queued, {}}, "blank"},
        {{State::Downloading, {}}, "blank"},
        {{State::Paused, {}}, "blank"},
        {{State::Removed, {}}, "blank"},
    };
    ManagedWindow managed;
    QVERIFY(managed.window.isActive());
    QVERIFY(managed.managerListed());
    managed.chooser()->setCurrentIndex(1);
    managed.window.control<TSpinEdit>("SpinEdit1")->setValue(int(cases.size()));
    managed.window.type("Edit1", QStringLiteral("http://h/"));
    managed.window.type("Edit2", QStringLiteral("a1.rar"));
    QTest::mouseClick(managed.window.control<QPushButton>("Button1"), Qt::LeftButton);

    auto *const list = managed.window.control<TListBox>("ListBox1");
    QCOMPARE(list->Items().size(), cases.size());
    QList<int> lines;
    for (const DownloadManager::Link &link : std::as_const(managed.manager->handed))
        lines.append(link.line);
    QCOMPARE(lines, QList<int>({0, 1, 2, 3, 4, 5, 6, 7}));

    QList<std::pair<int, DownloadOutcome>> outcomes;
    QStringList looks;
    for (qsizetype line = 0; line < cases.size(); ++line) {
        outcomes.append({int(line), cases.at(line).first});
        looks.append(cases.at(line).second);
    }
    managed.manager->answer(outcomes);
    QCOMPARE(managed.window.boxes(),
             QList{message(QStringLiteral("fake не получил 1 ссылку: fake не запущен.\nОна "
                                          "отмечена в списке; когда fake будет доступен, "
                                          "Ctrl+Shift+R передаст её снова."))});
    const auto shown = [list] {
        QStringList shown;
        for (int line = 0; line < list->Items().size(); ++line)
            shown.append(lookOf(*list, line));
        return shown;
    };
    QTRY_COMPARE(shown(), looks);
}

// A manager not running when the window starts is shown not found and cannot be chosen;
// started later, it is found once the drop-down opens.
void TestWindowDownloads::managerFoundAgainWhenTheListOpens()
{
    ManagedWindow managed(false);
    QVERIFY(managed.window.isActive());
    QVERIFY(managed.managerListed());
    TComboBox *const chooser = managed.chooser();
    QCOMPARE(chooser->itemText(1), QStringLiteral("fake — не найден"));
    QVERIFY(!managed.entryEnabled());
    chooser->setFocus();
    QTest::keyClick(chooser, Qt::Key_Down);
    QCOMPARE(chooser->currentIndex(), 0);

    managed.manager->running = true;
    QTest::keyClick(chooser, Qt::Key_Down, Qt::AltModifier); // opens the list
    QTRY_COMPARE(chooser->itemText(1), QStringLiteral("fake"));
    QVERIFY(managed.entryEnabled());
    chooser->hidePopup();
    QTest::keyClick(chooser, Qt::Key_F);
    QCOMPARE(chooser->currentIndex(), 1);
}

QTEST_MAIN(TestWindowDownloads)
#include "tst_windowdownloads.moc"
