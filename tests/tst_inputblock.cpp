/*
 * Shows that an InputBlock, for as long as it lives, discards keys and clicks aimed at its window
 * instead of delivering them late. Each test shows a Window, waits until it can receive events and
 * then creates the block, so the block's scope decides when input works again. Escape or a close
 * request stops the block and runs its callback, while a dialog opened over the window keeps its
 * own input. Results are read from the field's text, the click count and stopped().
 */
#include "InputBlock.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

// A shown window with a field and a button that counts its clicks.
class Window : public QWidget
{
public:
    Window()
    {
        auto *const layout = new QVBoxLayout(this);
        layout->addWidget(edit);
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this] { ++clicks; });
        show();
        activateWindow();
        edit->setFocus();
    }

    // Member initialisers run before the constructor's body, so both widgets exist when it lays
    // them out. The window is their parent and deletes them.
    QLineEdit *const edit = new QLineEdit(this);
    QPushButton *const button = new QPushButton(QStringLiteral("Copy"), this);
    int clicks = 0;
};

class TestInputBlock : public QObject
{
    Q_OBJECT

private slots:
    void inputToWindowIsDroppedNotReplayed();
    void escapeStops();
    void closingStopsAndClosesAfterwards();
    void boxOpenedMeanwhileTakesInput();
};

void TestInputBlock::inputToWindowIsDroppedNotReplayed()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(&window));
    {
        InputBlock block(window, [] {});
        QTest::keyClicks(window.edit, QStringLiteral("typed"));
        QTest::mouseClick(window.button, Qt::LeftButton);
        // Input still waiting in the queue when the block ends goes the same way.
        QCoreApplication::postEvent(
            window.edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Q, {}, QStringLiteral("q")));
        QVERIFY(!block.stopped());
    }
    // The block is gone here, so the posted Q would land in the field now if the block's end had
    // left it in the queue.
    QCoreApplication::processEvents();
    QCOMPARE(window.edit->text(), QString());
    QCOMPARE(window.clicks, 0);

    QTest::keyClicks(window.edit, QStringLiteral("after"));
    QTest::mouseClick(window.button, Qt::LeftButton);
    QCOMPARE(window.edit->text(), QStringLiteral("after"));
    QCOMPARE(window.clicks, 1);
}

void TestInputBlock::escapeStops()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(&window));
    int stops = 0;
    // The callback holds a reference to stops, which is declared first and so outlives the block.
    InputBlock block(window, [&stops] { ++stops; });
    QTest::keyClick(window.edit, Qt::Key_A);
    QTest::keyClick(window.edit, Qt::Key_Return);
    QVERIFY(!block.stopped());
    QTest::keyClick(window.edit, Qt::Key_Escape);
    QVERIFY(block.stopped());
    QCOMPARE(stops, 1);
}

void TestInputBlock::closingStopsAndClosesAfterwards()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    {
        int stops = 0;
        InputBlock block(window, [&stops] { ++stops; });
        // As the window manager's close button does.
        QVERIFY(!window.windowHandle()->close());
        QVERIFY(block.stopped());
        QCOMPARE(stops, 1);
        QVERIFY(window.isVisible());
    }
    QVERIFY(window.isVisible());
    // The postponed close needs the event loop, which this macro keeps running until the window is
    // hidden or the time is up.
    QTRY_VERIFY(!window.isVisible());
}

void TestInputBlock::boxOpenedMeanwhileTakesInput()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(&window));
    InputBlock block(window, [] {});

    QDialog box(&window);
    auto *const field = new QLineEdit(&box);
    // exec() does not return until the box closes, so the typing is queued to run inside its loop.
    // Escape then rejects the box and ends exec().
    QTimer::singleShot(0, field, [field] {
        QTest::keyClicks(field, QStringLiteral("ok"));
        QTest::keyClick(field, Qt::Key_Escape);
    });
    QCOMPARE(box.exec(), QDialog::Rejected);
    QCOMPARE(field->text(), QStringLiteral("ok"));

    // The Escape went to the box alone; the block still holds and goes on dropping the window's
    // input.
    QVERIFY(!block.stopped());
    QTest::keyClicks(window.edit, QStringLiteral("x"));
    QCOMPARE(window.edit->text(), QString());
}

QTEST_MAIN(TestInputBlock)
#include "tst_inputblock.moc"
