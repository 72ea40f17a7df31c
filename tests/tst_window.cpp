/*
 * Drives the main window as a user or a screen reader would and checks what its fields, list,
 * message boxes and focus show afterwards. Most of it concerns the work done when a field is left:
 * completing the URL, working out the next file name, and stopping a click if that work fails. The
 * order of focus change, exit and click therefore matters, and tests wait for an active window
 * before sending keys. The last test starts a long batch and acts on the controls from a timer
 * while it runs.
 */
#include "WindowFixture.h"

#include "TApplication.h"
#include "TEdit.h"
#include "TListBox.h"
#include "TSaveDialog.h"
#include "TSpinEdit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleValueInterface>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {
const QString noExtension = QStringLiteral("Имя файла не содержит расширения!");

QAccessibleInterface *accessible(QWidget *control)
{
    return QAccessible::queryAccessibleInterface(control);
}

// What a screen reader does with a field through AT-SPI's EditableText and Value: the
// field ends with the text "set", the batch size with the value 5.
void changeThroughAccessibility(QWidget *field)
{
    // Qt keeps the interface and owns it, so it is not deleted here.
    QAccessibleInterface *const edit = accessible(field);
    const int length = edit->textInterface()->characterCount();
    // From "abc" the text goes to "12", then "312", back to "12", and finally "set". Several ways
    // in are tried because each is a separate call that a field has to refuse during a batch.
    edit->editableTextInterface()->replaceText(0, length, QStringLiteral("12"));
    edit->editableTextInterface()->insertText(0, QStringLiteral("3"));
    edit->editableTextInterface()->deleteText(0, 1);
    edit->setText(QAccessible::Value, QStringLiteral("set"));
    // Plain edits offer no value interface and keep "set"; the batch size does offer one and ends
    // at 5.
    if (QAccessibleValueInterface *value = edit->valueInterface())
        value->setCurrentValue(5);
}

void press(QWidget *button)
{
    // Both actions are sent to whatever button is given: toggling changes nothing on a push button
    // that is not checkable, while it checks a radio button.
    QAccessibleActionInterface *const actions = accessible(button)->actionInterface();
    actions->doAction(QAccessibleActionInterface::pressAction());
    actions->doAction(QAccessibleActionInterface::toggleAction());
}
} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initialState();
    void urlGetsTrailingSlash_data();
    void urlGetsTrailingSlash();
    void pasteIsTakenWhole_data();
    void pasteIsTakenWhole();
    void leavingFileNameShowsNextName_data();
    void leavingFileNameShowsNextName();
    void exitRunsBeforeButtonClick();
    void interruptedExitCancelsClick();
    void noExitWhenWindowLosesFocus();
    void exitRunsOnceWhetherWindowActiveOrNot_data();
    void exitRunsOnceWhetherWindowActiveOrNot();
    void modeButtonsSwitchBatchSize();
    void listCopiesItsSelection();
    void listOffersLinesAgainByKey_data();
    void listOffersLinesAgainByKey();
    void iconComesOnceTheWindowIsDrawn();
    void batchTakesNoAccessibilityActions();
};

void TestWindow::initialState()
{
    WindowFixture window;
    QVERIFY(window.isActive());

    // The field's name is the failure message, since the line number alone would not tell which of
    // the four it was.
    for (const char *edit : {"Edit1", "Edit2", "Edit3", "Edit4"})
        QVERIFY2(window.control<TEdit>(edit)->text().isEmpty(), edit);
    QVERIFY(window.control<TEdit>("Edit3")->isReadOnly());
    QVERIFY(window.control<TEdit>("Edit4")->isReadOnly());
    QVERIFY(window.control<QRadioButton>("RadioButton1")->isChecked());
    QVERIFY(!window.control<QRadioButton>("RadioButton2")->isChecked());
    QVERIFY(window.control<TSpinEdit>("SpinEdit1")->isEnabled());
    QCOMPARE(window.control<TSpinEdit>("SpinEdit1")->Value(), 10);
    QCOMPARE(window.control<TListBox>("ListBox1")->Items(), QStringList());
    QVERIFY(window.control<QPushButton>("Button1")->isEnabled());
    QVERIFY(!window.control<QPushButton>("Button2")->isEnabled());
    // The summary names other programs: what it is given is shown as it is, never as markup.
    const auto *summary = window.control<QLabel>("Label7");
    QVERIFY(summary->text().isEmpty());
    QCOMPARE(summary->textFormat(), Qt::PlainText);
    QCOMPARE(QApplication::focusWidget(), window.control<QWidget>("Edit1"));
    QCOMPARE(window.form->windowTitle(), "Vantrel");
    QCOMPARE(window.form->size(), QSize(369, 419));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    QCOMPARE(window.form->minimumSize(), window.form->maximumSize());
}

void TestWindow::urlGetsTrailingSlash_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("left");

    QTest::addRow("host") << "abc"
                          << "abc/";
    QTest::addRow("already ends with slash") << "abc/"
                                             << "abc/";
    QTest::addRow("empty stays empty") << ""
                                       << "";
    // Just a truly empty field is exempt: a lone space counts as text and gets its slash.
    QTest::addRow("single space") << " "
                                  << " /";
    QTest::addRow("trailing space kept") << "http://h/d "
                                         << "http://h/d /";
}

void TestWindow::urlGetsTrailingSlash()
{
    QFETCH(QString, typed);
    QFETCH(QString, left);

    WindowFixture window;
    QVERIFY(window.isActive());
    window.type("Edit1", typed);
    // The slash is added on leaving the field, not while typing, so the test has to move the
    // focus.
    window.pressTab();

    QCOMPARE(window.control<TEdit>("Edit1")->text(), left);
    QCOMPARE(QApplication::focusWidget(), window.control<QWidget>("Edit2"));
    QVERIFY(window.boxes().isEmpty());
}

void TestWindow::pasteIsTakenWhole_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("field");

    QTest::addRow("line break at the end") << ""
                                           << "http://h/d\n"
                                           << "http://h/d";
    QTest::addRow("line breaks at both ends") << ""
                                              << "\r\nhttp://h/d\r\n"
                                              << "http://h/d";
    // Line breaks are cut from the ends of the pasted text, but spaces are not, and the text
    // already in the field stays in front.
    QTest::addRow("after text, spaces kept") << "http://h/"
                                             << " d \n"
                                             << "http://h/ d ";
    QTest::addRow("line break inside kept") << ""
                                            << "a\nb"
                                            << "a\nb";
    // 9 + 40,000 characters, more than the 32,767 a QLineEdit holds by default, so the default
    // limit would cut the link short.
    const QString long40k = u"http://h/"_qs + QString(40'000, u'a');
    QTest::addRow("longer than 32,767") << "" << long40k << long40k;
}

// Line breaks cannot be typed: those at the ends came along with a copied text.
void TestWindow::pasteIsTakenWhole()
{
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, field);

    WindowFixture window;
    QVERIFY(window.isActive());
    auto *url = window.control<TEdit>("Edit1");
    // setText() leaves the cursor at the end, so the paste is added after this text.
    url->setText(before);
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(url, Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(url->text(), field);
}

void TestWindow::leavingFileNameShowsNextName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QList<TMessageBox::Shown>>("shown");

    // The number grows by one and keeps its width of three digits.
    QTest::addRow("next name") << "part007.rar"
                               << "part008.rar" << QList<TMessageBox::Shown>{};
    QTest::addRow("no extension") << "file12"
                                  << "before" << QList<TMessageBox::Shown>{message(noExtension)};
    // An empty name is treated like one without an extension: merely passing through the field
    // brings up the box.
    QTest::addRow("empty") << ""
                           << "before" << QList<TMessageBox::Shown>{message(noExtension)};
    // 2147483648 is one more than the largest 32-bit signed integer. Unlike the missing extension,
    // this failure does not leave "before" in Edit3: it holds the part of the name in front of the
    // digits.
    QTest::addRow("too large") << "file2147483648.rar"
                               << "file"
                               << QList<TMessageBox::Shown>{
                                      error("'2147483648' is not a valid integer value.")};
}

void TestWindow::leavingFileNameShowsNextName()
{
    QFETCH(QString, name);
    QFETCH(QString, next);
    QFETCH(QList<TMessageBox::Shown>, shown);

    WindowFixture window;
    QVERIFY(window.isActive());
    // A recognisable text, so that the rows can tell an Edit3 left alone from one that was
    // rewritten.
    window.control<TEdit>("Edit3")->setText("before");
    window.type("Edit2", name);
    window.pressTab();

    QCOMPARE(window.boxes(), shown);
    QCOMPARE(window.control<TEdit>("Edit3")->text(), next);
    QCOMPARE(window.control<TEdit>("Edit2")->text(), name);
}

void TestWindow::exitRunsBeforeButtonClick()
{
    WindowFixture window;
    QVERIFY(window.isActive());
    QTest::mouseClick(window.control<QRadioButton>("RadioButton2"), Qt::LeftButton);
    // Typed without the slash on purpose: the link in the list has one just if the exit of Edit1
    // ran first.
    window.type("Edit1", "http://h");
    window.type("Edit2", "a1.txt"); // leaving Edit1 for Edit2 completes the URL
    QTest::mouseClick(window.control<QPushButton>("Button1"), Qt::LeftButton);

    QVERIFY(window.boxes().isEmpty());
    QCOMPARE(window.control<TListBox>("ListBox1")->Items(), QStringList{"http://h/a1.txt"});
    // One link was made from a1.txt, so Edit2 moves on to a2.txt and Edit3 previews the one after
    // it, a3.txt.
    QCOMPARE(window.control<TEdit>("Edit2")->text(), "a2.txt");
    QCOMPARE(window.control<TEdit>("Edit3")->text(), "a3.txt");
}

void TestWindow::interruptedExitCancelsClick()
{
    WindowFixture window;
    QVERIFY(window.isActive());
    // A name without an extension makes the exit of Edit2 fail with a message box, and the exit is
    // set off by the mouse press on the button.
    window.type("Edit2", "file12");
    auto *copy = window.control<QPushButton>("Button1");
    QTest::mouseClick(copy, Qt::LeftButton);

    // Only the exit's box: the click on Copy, which would ask for the URL, was dropped.
    QCOMPARE(window.boxes(), QList{message(noExtension)});
    // The dropped click must not leave the button drawn as pressed. The focus does stay on it, so
    // the next click leaves no field and sets off no exit.
    QVERIFY(!copy->isDown());
    QCOMPARE(QApplication::focusWidget(), copy);

    // The next click is carried out as usual.
    QTest::mouseClick(copy, Qt::LeftButton);
    // The box of the first click is no longer in the list, as boxes() was read in between. Edit1
    // is still empty, so this click asks for the URL and puts the focus there.
    QCOMPARE(window.boxes(), QList{message("              Введите URL!              ")});
    QCOMPARE(QApplication::focusWidget(), window.control<QWidget>("Edit1"));
}

void TestWindow::noExitWhenWindowLosesFocus()
{
    WindowFixture window;
    QVERIFY(window.isActive());
    // Leaving Edit2 with this name would show a box, so an empty list at the end proves that no
    // exit ran.
    window.type("Edit2", "file12");

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    window.form->activateWindow();
    QVERIFY(window.isActive());

    QVERIFY(window.boxes().isEmpty());
    QCOMPARE(QApplication::focusWidget(), window.control<QWidget>("Edit2"));
}

void TestWindow::exitRunsOnceWhetherWindowActiveOrNot_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QList<TMessageBox::Shown>>("shown");

    QTest::addRow("active, no extension")
        << true << "file12"
        << "before" << QList<TMessageBox::Shown>{message(noExtension)};
    // Another window is active, as when a screen reader moves the focus: Qt sends the
    // field no focus-out.
    QTest::addRow("inactive, next name") << false << "file12.rar"
                                         << "file13.rar" << QList<TMessageBox::Shown>{};
    QTest::addRow("inactive, no extension")
        << false << "file12"
        << "before" << QList<TMessageBox::Shown>{message(noExtension)};
}

void TestWindow::exitRunsOnceWhetherWindowActiveOrNot()
{
    QFETCH(bool, active);
    QFETCH(QString, name);
    QFETCH(QString, next);
    QFETCH(QList<TMessageBox::Shown>, shown);

    WindowFixture window;
    QVERIFY(window.isActive());
    // Tells an exit that wrote the next name from one that stopped at the missing extension.
    window.control<TEdit>("Edit3")->setText("before");
    auto *fileName = window.control<TEdit>("Edit2");
    fileName->setFocus();
    // Lives to the end of the test, outside the branch: destroyed earlier, it would give up the
    // activation before the focus has moved.
    QWidget other;
    if (!active) {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    }
    fileName->setText(name);
    auto *copy = window.control<QPushButton>("Button1");
    copy->setFocus();
    // The form keeps its own focus widget even while inactive, whereas QApplication::focusWidget()
    // would not name it then.
    QCOMPARE(window.form->focusWidget(), copy);

    // The window becoming active again is no second exit.
    window.form->activateWindow();
    QVERIFY(window.isActive());
    QCOMPARE(QApplication::focusWidget(), copy);
    // Read after the window is active again, so a second exit on activation would add a second box
    // here.
    QCOMPARE(window.boxes(), shown);
    QCOMPARE(window.control<TEdit>("Edit3")->text(), next);
}

void TestWindow::modeButtonsSwitchBatchSize()
{
    WindowFixture window;
    QVERIFY(window.isActive());
    auto *batchSize = window.control<TSpinEdit>("SpinEdit1");
    batchSize->setValue(30);

    QTest::mouseClick(window.control<QRadioButton>("RadioButton2"), Qt::LeftButton);
    QVERIFY(!batchSize->isEnabled());
    QVERIFY(!window.control<QRadioButton>("RadioButton1")->isChecked());
    // Switching the mode disables the batch size but does not reset it, so 30 is still there on
    // the way back.
    QCOMPARE(batchSize->Value(), 30);

    QTest::mouseClick(window.control<QRadioButton>("RadioButton1"), Qt::LeftButton);
    QVERIFY(batchSize->isEnabled());
    QVERIFY(!window.control<QRadioButton>("RadioButton2")->isChecked());
    QCOMPARE(batchSize->Value(), 30);
}

void TestWindow::listCopiesItsSelection()
{
    WindowFixture window;
    QVERIFY(window.isActive());
    auto *list = window.control<TListBox>("ListBox1");
    for (const char *link : {"u/a1", "u/a2", "u/a3", "u/a4"})
        list->Add(link);
    // Stays on the clipboard unless a copy replaces it, which shows that Ctrl+C without a
    // selection leaves the clipboard alone.
    QGuiApplication::clipboard()->setText("before");

    // Ctrl+L reaches the list from the keyboard, though Tab passes it by.
    QTest::keyClick(window.form.get(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), list);

    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), "before"); // nothing selected yet

    // The Select flag adds a row to the selection without clearing the others.
    const auto select = [list](int row) {
        list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select);
    };
    // Selected in the order 3, 0, 2, yet copied in list order: a1, a3, a4, with line breaks
    // between the links and none after the last.
    select(3);
    select(0);
    select(2);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), "u/a1\nu/a3\nu/a4");

    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), "u/a1\nu/a2\nu/a3\nu/a4");

    QStringList menu;
    for (const QAction *action : list->actions())
        menu.append(action->text());
    // The empty text in third place is the separator between the copy commands and those that
    // offer links again.
    QCOMPARE(menu,
             QStringList({"Копировать", "Выделить все", "", "Отправить выделенные ссылки ещё раз",
                          "Отправить пропущенные ссылки ещё раз"}));
    // With this policy Qt builds the context menu from the widget's actions, so the texts compared
    // above are the menu's own.
    QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
}

void TestWindow::listOffersLinesAgainByKey_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("shown"); // beside the command in the list's menu

    QTest::addRow("selected lines")
        << "ActionOfferSelected" << QKeySequence(Qt::CTRL | Qt::Key_R) << "Ctrl+R";
    QTest::addRow("missed lines") << "ActionOfferMissed"
                                  << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)
                                  << "Ctrl+Shift+R";
}

// The keys work where the list's menu is: in the list, not in the fields.
void TestWindow::listOffersLinesAgainByKey()
{
    QFETCH(QString, action);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, shown);

    WindowFixture window;
    QVERIFY(window.isActive());
    auto *list = window.control<TListBox>("ListBox1");
    auto *offer = window.control<QAction>(qPrintable(action));
    QVERIFY(list->actions().contains(offer));
    QCOMPARE(offer->shortcut().toString(QKeySequence::NativeText), shown);
    // Counts how often the command is triggered, whatever it then does with an empty list.
    QSignalSpy offered(offer, &QAction::triggered);

    // Sent to a field first: a shortcut valid for the whole window would fire here as well.
    QTest::keySequence(window.control<QWidget>("Edit1"), keys);
    QCOMPARE(offered.size(), 0);

    // The list needs the keyboard focus before its shortcut can work, and Ctrl+L is the way to it.
    QTest::keyClick(window.form.get(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), list);
    QTest::keySequence(list, keys);
    QCOMPARE(offered.size(), 1);
}

// Making the icon costs about as much as drawing the window: it comes after the first drawing.
void TestWindow::iconComesOnceTheWindowIsDrawn()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"icon.png"_qs);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkGreen);
    QVERIFY(pixmap.save(path));
    // The window icon belongs to the whole application, so it is cleared first; otherwise an icon
    // set earlier would satisfy the checks.
    QApplication::setWindowIcon(QIcon());

    QWidget window;
    window.winId(); // a window of the platform's, not exposed yet
    TApplication::setIconOnceDrawn(window, path);
    // Gives pending events their chance, so an icon set by a mere timer, without waiting for the
    // drawing, would be caught by the next check.
    QCoreApplication::processEvents();
    QVERIFY(QApplication::windowIcon().isNull());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Polled, because the icon may come a little after the window counts as exposed.
    QTRY_VERIFY(!QApplication::windowIcon().isNull());

    // A window drawn already gets it at once.
    QApplication::setWindowIcon(QIcon());
    // No events are processed before the check, so the icon has to be set within this call.
    TApplication::setIconOnceDrawn(window, path);
    QVERIFY(!QApplication::windowIcon().isNull());
}

// During a batch a screen reader, or any program through AT-SPI, can neither press a button
// nor change a field, and is told that those controls are disabled; afterwards both work
// again.
void TestWindow::batchTakesNoAccessibilityActions()
{
    WindowFixture window;
    QVERIFY(window.isActive());
    auto *batchSize = window.control<TSpinEdit>("SpinEdit1");
    // The largest batch allowed, so that it is still running when the timer gets its turn.
    batchSize->setValue(9999);
    window.type("Edit1", QStringLiteral("http://h/"));
    window.type("Edit2", QStringLiteral("a1.rar"));
    auto *copy = window.control<QPushButton>("Button1");
    auto *save = window.control<QPushButton>("Button2");
    auto *manual = window.control<QRadioButton>("RadioButton2");
    const QList<TEdit *> fields{window.control<TEdit>("Edit1"), window.control<TEdit>("Edit2"),
                                window.control<TEdit>("Edit3"), window.control<TEdit>("Edit4")};
    // Button1 is not in the list, as its state is what tells the timer that the batch has begun.
    // Edit3 and Edit4 are not either: they are read-only, and the test asks just that their text
    // stays the same.
    const QList<QWidget *> disabled{
        fields[0], fields[1], window.control<QRadioButton>("RadioButton1"),
        manual,    batchSize, save};
    QSignalSpy saves(save, &QPushButton::clicked);
    // The answer stays in force for the press at the end of the test too, where the save is then
    // cancelled and writes no file.
    TSaveDialog::setNextFileName(QString()); // a press that got through would cancel

    bool tried = false;
    QTimer duringBatch;
    duringBatch.setInterval(0);
    connect(&duringBatch, &QTimer::timeout, this, [&] {
        // The timer fires again and again, also before the batch has begun. The flag lets the
        // attempts run once, and Button1 being disabled marks the batch as under way.
        if (tried || copy->isEnabled())
            return;
        tried = true;
        for (QWidget *control : disabled)
            QVERIFY2(accessible(control)->state().disabled, control->objectName().toLatin1());
        press(save);
        press(manual);
        QVERIFY(!save->isDown());
        for (TEdit *field : fields) {
            const QString before = field->text();
            changeThroughAccessibility(field);
            QCOMPARE(field->text(), before);
        }
        changeThroughAccessibility(batchSize);
        QCOMPARE(batchSize->text(), QStringLiteral("9999"));
        // Escape ends the batch early. It comes after the attempts, so they all meet disabled
        // controls.
        QTest::keyClick(window.form.get(), Qt::Key_Escape);
    });
    duringBatch.start();
    // The click returns when the batch is over; the timer can fire in between because events are
    // processed while it runs. The timer must be started beforehand for that reason.
    QTest::mouseClick(copy, Qt::LeftButton);
    duringBatch.stop();

    // Without this a batch that let no timer through would pass unnoticed, as none of the checks
    // inside would have run.
    QVERIFY(tried);
    const QStringList links = window.control<TListBox>("ListBox1")->Items();
    // How many links are made before Escape takes effect depends on timing, so just the bounds are
    // checked: at least one, and fewer than the 9999 asked for.
    QVERIFY(!links.isEmpty() && links.size() < 9999);
    // Stopping must leave an unbroken run from a1 on: no number skipped, none twice.
    for (qsizetype i = 0; i < links.size(); ++i)
        QCOMPARE(links[i], QStringLiteral("http://h/a%1.rar").arg(i + 1));
    QVERIFY(!manual->isChecked());
    QCOMPARE(saves.size(), 0);
    QCOMPARE(window.boxes(), QList<TMessageBox::Shown>());

    // The same controls have to be enabled again after a batch cut short, not just after a
    // complete one.
    for (QWidget *control : disabled)
        QVERIFY2(!accessible(control)->state().disabled, control->objectName().toLatin1());
    changeThroughAccessibility(fields[0]);
    QCOMPARE(fields[0]->text(), QStringLiteral("set"));
    changeThroughAccessibility(batchSize);
    QCOMPARE(batchSize->text(), QStringLiteral("5"));
    changeThroughAccessibility(fields[2]); // read-only, as ever
    // With 5 links, a1 to a5, Edit2 stands at a6.rar and Edit3 at a7.rar, hence the 2 added to the
    // count. The attempt just before must not have changed that.
    QCOMPARE(fields[2]->text(), QStringLiteral("a%1.rar").arg(links.size() + 2));
    press(manual);
    QVERIFY(manual->isChecked());
    press(save);
    // Polled, because a press through accessibility may deliver its click later, from the event
    // loop.
    QTRY_COMPARE(saves.size(), 1);
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
