/*
 * Shows how a LinkBatch puts links on the clipboard while it keeps the user's input away from its
 * window. Each test creates the batch once the window is ready, and input works again when the
 * batch leaves its scope. Links are handed over with offer(), the latest one replacing the one
 * before. Escape or a close request stops the batch, which stopped() reports, but a dialog opened
 * meanwhile can still be typed into and closed.
 */
#include "LinkBatch.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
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

    // Created before the constructor's body runs, which needs both for the layout; the window owns
    // and deletes them.
    QLineEdit *const edit = new QLineEdit(this);
    QPushButton *const button = new QPushButton(QStringLiteral("Copy"), this);
    int clicks = 0;
};

class TestLinkBatch : public QObject
{
    Q_OBJECT

private slots:
    void inputToWindowIsDroppedNotReplayed();
    void escapeStops();
    void closingStopsAndClosesAfterwards();
    void boxOpenedDuringBatchTakesInput();
};

void TestLinkBatch::inputToWindowIsDroppedNotReplayed()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(&window));
    {
        LinkBatch batch(window);
        batch.offer(QStringLiteral("http://host/a.rar"));
        QTest::keyClicks(window.edit, QStringLiteral("typed"));
        QTest::mouseClick(window.button, Qt::LeftButton);
        // Input still waiting in the queue when the batch ends goes the same way.
        QCoreApplication::postEvent(
            window.edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Q, {}, QStringLiteral("q")));
        // A further offer with a key still queued must neither deliver that key nor count as a
        // stop.
        batch.offer(QStringLiteral("http://host/b.rar"));
        QVERIFY(!batch.stopped());
    }
    QCoreApplication::processEvents();
    QCOMPARE(window.edit->text(), QString());
    QCOMPARE(window.clicks, 0);
    // The last link offered stays on the clipboard after the batch is destroyed; the first one,
    // a.rar, has been replaced.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://host/b.rar"));

    QTest::keyClicks(window.edit, QStringLiteral("after"));
    QTest::mouseClick(window.button, Qt::LeftButton);
    QCOMPARE(window.edit->text(), QStringLiteral("after"));
    QCOMPARE(window.clicks, 1);
}

void TestLinkBatch::escapeStops()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(&window));
    LinkBatch batch(window);
    QTest::keyClick(window.edit, Qt::Key_A);
    // Return is a key like A here: it is dropped and does not stop the batch. Only the Escape
    // below does.
    QTest::keyClick(window.edit, Qt::Key_Return);
    QVERIFY(!batch.stopped());
    QTest::keyClick(window.edit, Qt::Key_Escape);
    QVERIFY(batch.stopped());
}

void TestLinkBatch::closingStopsAndClosesAfterwards()
{
    Window window;
    // Being exposed is enough, as this test sends no keys and needs no focus.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    {
        LinkBatch batch(window);
        // As the window manager's close button does.
        QVERIFY(!window.windowHandle()->close());
        QVERIFY(batch.stopped());
        QVERIFY(window.isVisible());
    }
    // The end of the batch does not hide the window at once: the close follows from the event
    // loop, which the next check runs.
    QVERIFY(window.isVisible());
    QTRY_VERIFY(!window.isVisible());
}

void TestLinkBatch::boxOpenedDuringBatchTakesInput()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(&window));
    LinkBatch batch(window);
    batch.offer(QStringLiteral("http://host/a"));

    QDialog box(&window);
    auto *const field = new QLineEdit(&box);
    // Queued before exec(), which blocks, so that the keys arrive while the box is open. With
    // field as the context object, the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, field, [field] {
        QTest::keyClicks(field, QStringLiteral("ok"));
        QTest::keyClick(field, Qt::Key_Escape);
    });
    QCOMPARE(box.exec(), QDialog::Rejected);
    QCOMPARE(field->text(), QStringLiteral("ok"));

    QVERIFY(!batch.stopped());
    // With the box gone, the batch is still in force and the window's field stays empty.
    QTest::keyClicks(window.edit, QStringLiteral("x"));
    QCOMPARE(window.edit->text(), QString());
}

QTEST_MAIN(TestLinkBatch)
#include "tst_linkbatch.moc"
