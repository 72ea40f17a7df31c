/*
 * Pins down how the batch-size field reads typed text, steps with the arrow keys and corrects
 * itself when the focus leaves it. Each test builds a fresh SpinFixture with the range 1 to 9999
 * and a step of 10, waits until its window is active so that keys and focus work, then compares
 * both the raw text and Value(). The two can differ: text that is no whole number stays visible
 * while the value reads as the minimum.
 */
#include "TSpinEdit.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

// The batch-size field beside a plain edit to leave it for.
class SpinFixture
{
public:
    SpinFixture()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(spin);
        layout->addWidget(other);
        spin->setMinValue(1);
        spin->setMaxValue(9999);
        spin->setIncrement(10);
        spin->setMaxLength(4);
        spin->setValue(10);
        window.show();
        window.activateWindow();
        spin->setFocus();
    }

    // The spin box's inner line edit, through which the tests see and set the raw text.
    QLineEdit *edit() const { return spin->findChild<QLineEdit *>(); }
    void retype(const QString &keys)
    {
        edit()->clear();
        QTest::keyClicks(spin, keys);
    }
    void leave() { QTest::keyClick(spin, Qt::Key_Tab); }
    QString text() const { return edit()->text(); }

    // Declared before the two fields because their initialisers take its address as parent; as
    // their parent it also deletes them.
    QWidget window;
    TSpinEdit *spin = new TSpinEdit(&window);
    QLineEdit *other = new QLineEdit(&window);
};

class TestSpinEdit : public QObject
{
    Q_OBJECT

private slots:
    void typing_data();
    void typing();
    void enterIsNotTaken();
    void stepping_data();
    void stepping();
    void leavingPullsIntoRange_data();
    void leavingPullsIntoRange();
    void leavingInInactiveWindowPullsIntoRange();
};

void TestSpinEdit::typing_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    QTest::addRow("digits") << "250"
                            << "250" << 250;
    QTest::addRow("letters refused") << "2a5b"
                                     << "25" << 25;
    QTest::addRow("signs taken") << "+7"
                                 << "+7" << 7;
    QTest::addRow("minus reads negative") << "-3"
                                          << "-3" << -3;
    QTest::addRow("at most four characters") << "123456"
                                             << "1234" << 1234;
    // The text is left as typed while the field has the focus; just the value falls back to 1.
    QTest::addRow("sign alone reads as minimum") << "-"
                                                 << "-" << 1;
    QTest::addRow("decimal reads as minimum") << "1.5"
                                              << "1.5" << 1;
    QTest::addRow("space refused") << "1 2"
                                   << "12" << 12;
}

void TestSpinEdit::typing()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(int, value);

    SpinFixture field;
    QVERIFY(QTest::qWaitForWindowActive(&field.window));
    field.retype(keys);
    QCOMPARE(field.text(), text);
    QCOMPARE(field.spin->Value(), value);
}

void TestSpinEdit::enterIsNotTaken()
{
    SpinFixture field;
    QVERIFY(QTest::qWaitForWindowActive(&field.window));
    // Zero is below the minimum, so a correction on Enter would show as "1".
    field.retype("0");
    QTest::keyClick(field.spin, Qt::Key_Return);
    QCOMPARE(field.text(), "0");
    QVERIFY(field.spin->hasFocus());
}

void TestSpinEdit::stepping_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("value");

    QTest::addRow("up by increment") << "10" << Qt::Key_Up << 20;
    QTest::addRow("down by increment") << "30" << Qt::Key_Down << 20;
    // 9995 + 10 would be 10005, so the value stops at 9999; in the next row 5 - 10 would be -5 and
    // stops at 1.
    QTest::addRow("up held at maximum") << "9995" << Qt::Key_Up << 9999;
    QTest::addRow("down held at minimum") << "5" << Qt::Key_Down << 1;
    // "x" reads as the minimum 1, and one step of 10 makes 11.
    QTest::addRow("up from invalid text") << "x" << Qt::Key_Up << 11;
}

void TestSpinEdit::stepping()
{
    QFETCH(QString, start);
    QFETCH(Qt::Key, key);
    QFETCH(int, value);

    SpinFixture field;
    QVERIFY(QTest::qWaitForWindowActive(&field.window));
    // Set directly, since typing would refuse the "x" of the last row.
    field.edit()->setText(start);
    QTest::keyClick(field.spin, key);
    QCOMPARE(field.spin->Value(), value);
    QCOMPARE(field.text(), QString::number(value));
}

void TestSpinEdit::leavingPullsIntoRange_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    QTest::addRow("zero") << "0"
                          << "1" << 1;
    QTest::addRow("negative") << "-50"
                              << "1" << 1;
    // The text is rewritten just when its value is out of range, so leading zeros survive here.
    QTest::addRow("in range kept") << "0042"
                                   << "0042" << 42;
    // Empty text is not filled in on leaving, although the value reads as 1.
    QTest::addRow("empty reads as minimum") << ""
                                            << "" << 1;
}

void TestSpinEdit::leavingPullsIntoRange()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(int, value);

    SpinFixture field;
    QVERIFY(QTest::qWaitForWindowActive(&field.window));
    field.retype(keys);
    field.leave();
    QVERIFY(field.other->hasFocus());
    QCOMPARE(field.text(), text);
    QCOMPARE(field.spin->Value(), value);
}

void TestSpinEdit::leavingInInactiveWindowPullsIntoRange()
{
    SpinFixture field;
    QVERIFY(QTest::qWaitForWindowActive(&field.window));
    field.retype("0");
    // A second window takes the activation, so moving the focus inside the first sends its field
    // no focus-out event; the correction from 0 to 1 has to happen all the same.
    QWidget active;
    active.show();
    active.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&active));

    field.other->setFocus();
    // Asked of the window itself, because QApplication::focusWidget() follows the active window.
    QCOMPARE(field.window.focusWidget(), field.other);
    QCOMPARE(field.text(), "1");
}

QTEST_MAIN(TestSpinEdit)
#include "tst_spinedit.moc"
