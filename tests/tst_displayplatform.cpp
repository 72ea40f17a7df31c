/*
 * Runs ChooseDisplayPlatform() against combinations of three environment variables, checking both
 * what it returns and what it leaves in QT_QPA_PLATFORM. Qt Test calls initTestCase() first, then
 * choice() once per row of choice_data(). The process environment is the state they all share, so
 * choice() sets every variable anew for each row.
 */
#include "DisplayPlatform.h"

#include <QTest>

// The desktop's variables, and the platform Qt is then asked for; no platform where there is
// no display at all.
class TestDisplayPlatform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void choice_data();
    void choice();

private:
    QByteArray m_saved[3];
};

namespace {
// The order matters: m_saved and the values array in choice() are indexed in step with this one.
const char *const variables[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
}

void TestDisplayPlatform::initTestCase()
{
    for (int i = 0; i < 3; ++i)
        m_saved[i] = qgetenv(variables[i]);
}

void TestDisplayPlatform::cleanupTestCase()
{
    for (int i = 0; i < 3; ++i)
        qputenv(variables[i], m_saved[i]);
}

void TestDisplayPlatform::choice_data()
{
    QTest::addColumn<QByteArray>("qpa");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    // The expected return value; the platform column is what QT_QPA_PLATFORM must hold after the
    // call.
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QByteArray>("platform");

    QTest::newRow("X11") << QByteArray() << QByteArray(":0") << QByteArray() << true
                         << QByteArray("xcb");
    QTest::newRow("Wayland with XWayland")
        << QByteArray() << QByteArray(":0") << QByteArray("wayland-1") << true << QByteArray("xcb");
    QTest::newRow("Wayland alone")
        << QByteArray() << QByteArray() << QByteArray("wayland-1") << true << QByteArray("wayland");
    QTest::newRow("explicit platform wins")
        << QByteArray("wayland") << QByteArray(":0") << QByteArray("wayland-1") << true
        << QByteArray("wayland");
    QTest::newRow("explicit platform, no display")
        << QByteArray("offscreen") << QByteArray() << QByteArray() << true
        << QByteArray("offscreen");
    QTest::newRow("no display") << QByteArray() << QByteArray() << QByteArray() << false
                                << QByteArray();
}

void TestDisplayPlatform::choice()
{
    QFETCH(QByteArray, qpa);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(bool, shown);
    QFETCH(QByteArray, platform);
    const QByteArray values[] = {qpa, display, wayland};
    for (int i = 0; i < 3; ++i) {
        // An empty column stands for a variable that is not set. Unsetting it also drops what the
        // desktop or the row before left there.
        if (values[i].isEmpty())
            qunsetenv(variables[i]);
        else
            qputenv(variables[i], values[i]);
    }

    QCOMPARE(ChooseDisplayPlatform(), shown);
    // qgetenv() gives an empty array for an unset variable, so the "no display" row accepts unset
    // and empty alike.
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), platform);
}

// No application object is created, so Qt does not pick a platform itself before the rows run.
QTEST_APPLESS_MAIN(TestDisplayPlatform)
#include "tst_displayplatform.moc"
