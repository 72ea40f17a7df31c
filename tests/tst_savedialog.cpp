/*
 * Drives TSaveDialog through the widgets of its file dialog, as a user would. Execute() does not
 * return until the dialog is closed, so what the user does is queued with whenShown() before the
 * call and runs in the dialog's event loop. execute() wraps this, and the tests look at its result
 * and at FileName() afterwards. A failed check inside an answer only leaves that answer, so open
 * dialogs are then cancelled to let Execute() return. The tests run in a temporary current folder.
 */
#include "TSaveDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Closes every dialog and box still open with Escape, so that a failed check leaves no
// Execute() waiting for a user.
void cancelOpenDialogs()
{
    // Ten rounds at most, so that a dialog which ignores Escape can't keep this going for ever. A
    // box over a dialog is closed first, as it is the active one.
    for (int i = 0; i < 10 && QApplication::activeModalWidget(); ++i)
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
}

// Once the event loop runs again, acts on the modal dialog of type Dialog that is up by
// then, as the user would. Should a check fail on the way, every dialog is cancelled.
template <typename Dialog>
void whenShown(QObject *context, const std::function<void(Dialog &)> &act)
{
    // act is copied, since whenShown() returns before the timer fires. With context gone, the
    // timer does not fire at all.
    QTimer::singleShot(0, context, [act] {
        const auto cancelOnFailure = qScopeGuard([] {
            if (QTest::currentTestFailed())
                cancelOpenDialogs();
        });
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        QVERIFY2(dialog, Dialog::staticMetaObject.className());
        act(*dialog);
    });
}

// Runs Execute() and lets answer deal with the file dialog it shows.
bool execute(TSaveDialog &saveDialog, const std::function<void(QFileDialog &)> &answer)
{
    // Its end stops the 30 s timer too, which must not fire during a later test.
    QObject context;
    bool shown = false;
    whenShown<QFileDialog>(&context, [&](QFileDialog &dialog) {
        shown = true;
        answer(dialog);
    });
    QTimer::singleShot(30'000, &context, [] {
        QTest::qFail("The dialog is still open", __FILE__, __LINE__);
        cancelOpenDialogs();
    });
    const bool chosen = saveDialog.Execute();
    // The checks are in answer; without this, a test could pass with none of them run.
    if (!shown)
        QTest::qFail("Execute() showed no file dialog", __FILE__, __LINE__);
    return chosen;
}

// The field the file name is typed into: the one its label stands for.
QLineEdit *nameField(QFileDialog &dialog)
{
    for (const QLabel *label : dialog.findChildren<QLabel *>()) {
        if (auto *field = qobject_cast<QLineEdit *>(label->buddy()))
            return field;
    }
    return nullptr;
}

// The path the dialog offers: the file name shown in the folder it shows.
QString offered(QFileDialog &dialog)
{
    const QLineEdit *field = nameField(dialog);
    // Null where there is no field, so the comparison in the caller fails.
    return field ? dialog.directory().filePath(field->text()) : QString();
}

void typeName(QFileDialog &dialog, const QString &name)
{
    QLineEdit *field = nameField(dialog);
    QVERIFY(field);
    // The name offered would otherwise stay in front of or behind what is typed.
    field->selectAll();
    QTest::keyClicks(field, name);
}

void press(QFileDialog &dialog, QDialogButtonBox::StandardButton which)
{
    const auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QPushButton *button = buttons->button(which);
    QVERIFY(button);
    // click() does nothing on a disabled button, and the dialog would stay open until the time
    // limit.
    QVERIFY(button->isEnabled());
    button->click();
}

// The files the dialog lists in the folder it shows, by name.
QStringList listed(QFileDialog &dialog)
{
    // The model reads the folder in the background, so rows may be missing at first and callers
    // have to retry. Sorting goes by character code: README comes before links.txt.
    const auto *files = dialog.findChild<QFileSystemModel *>();
    if (!files)
        return {"(no list of files)"};
    const QModelIndex folder = files->index(dialog.directory().absolutePath());
    QStringList names;
    for (int row = 0; row < files->rowCount(folder); ++row)
        names << files->fileName(files->index(row, 0, folder));
    names.sort();
    return names;
}

// The list of file types, named as the user sees them.
QComboBox *fileTypes(QFileDialog &dialog, const QStringList &names)
{
    // The dialog has another combo box, for folders, so the entries decide which one is meant.
    for (QComboBox *combo : dialog.findChildren<QComboBox *>()) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        if (items == names)
            return combo;
    }
    return nullptr;
}

} // namespace

class TestSaveDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void offersNoNameInTheCurrentFolderFirst();
    void showsTextFilesFirstAndAllOnRequest();
    void remembersTheLastChosenPath();
    void asksBeforeReplacingAFile();

private:
    // A current folder of its own, so that NoName.txt does not meet a file already there.
    const QTemporaryDir m_current;
};

void TestSaveDialog::initTestCase()
{
    QVERIFY(m_current.isValid());
    QVERIFY(QDir::setCurrent(m_current.path()));
}

void TestSaveDialog::offersNoNameInTheCurrentFolderFirst()
{
    TSaveDialog saveDialog(nullptr);
    const QString noName = QDir::current().filePath(QStringLiteral("NoName.txt"));

    QVERIFY(execute(saveDialog, [&](QFileDialog &dialog) {
        QCOMPARE(offered(dialog), noName);
        press(dialog, QDialogButtonBox::Save);
    }));

    QCOMPARE(saveDialog.FileName(), noName);
}

void TestSaveDialog::showsTextFilesFirstAndAllOnRequest()
{
    const QTemporaryDir folder;
    // README has no dot, so a pattern that asks for one would miss it in the list of all files.
    for (const char *name : {"links.txt", "notes.log", "README"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TSaveDialog saveDialog(nullptr);

    QVERIFY(!execute(saveDialog, [&](QFileDialog &dialog) {
        dialog.setDirectory(folder.path());
        QComboBox *types =
            fileTypes(dialog, {QStringLiteral("Текстовые файлы"), QStringLiteral("Все файлы")});
        QVERIFY(types);
        QCOMPARE(types->currentIndex(), 0);
        QTRY_COMPARE(listed(dialog), QStringList{"links.txt"});

        types->setFocus();
        QTest::keyClick(types, Qt::Key_Down);
        QTRY_COMPARE(listed(dialog), (QStringList{"README", "links.txt", "notes.log"}));
        press(dialog, QDialogButtonBox::Cancel);
    }));
}

void TestSaveDialog::remembersTheLastChosenPath()
{
    const QTemporaryDir folder;
    // Only a path: the file is not created here, so there is nothing to ask about when it is
    // chosen.
    const QString chosen = folder.filePath(QStringLiteral("links.txt"));
    TSaveDialog saveDialog(nullptr);

    QVERIFY(execute(saveDialog, [&](QFileDialog &dialog) {
        dialog.setDirectory(folder.path());
        typeName(dialog, QStringLiteral("links.txt"));
        press(dialog, QDialogButtonBox::Save);
    }));
    QCOMPARE(saveDialog.FileName(), chosen);

    // Offered again, and taken as it is.
    QVERIFY(execute(saveDialog, [&](QFileDialog &dialog) {
        QCOMPARE(offered(dialog), chosen);
        press(dialog, QDialogButtonBox::Save);
    }));
    QCOMPARE(saveDialog.FileName(), chosen);

    // Another folder visited and another name typed, then cancelled, are forgotten.
    const QTemporaryDir elsewhere;
    QVERIFY(!execute(saveDialog, [&](QFileDialog &dialog) {
        dialog.setDirectory(elsewhere.path());
        typeName(dialog, QStringLiteral("other.txt"));
        press(dialog, QDialogButtonBox::Cancel);
    }));
    QCOMPARE(saveDialog.FileName(), chosen);
    // A further run shows that cancelling changed neither FileName() nor what is offered.
    QVERIFY(!execute(saveDialog, [&](QFileDialog &dialog) {
        QCOMPARE(offered(dialog), chosen);
        press(dialog, QDialogButtonBox::Cancel);
    }));
}

void TestSaveDialog::asksBeforeReplacingAFile()
{
    const QTemporaryDir folder;
    const QString existing = folder.filePath(QStringLiteral("links.txt"));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    TSaveDialog saveDialog(nullptr);
    QObject context;
    int asked = 0;
    const auto answer = [&](QMessageBox::StandardButton which) {
        // which is copied because answer() has returned by the time the box is up; asked lives to
        // the end of the test.
        whenShown<QMessageBox>(&context, [&asked, which](QMessageBox &box) {
            ++asked;
            QAbstractButton *button = box.button(which);
            QVERIFY(button);
            button->click();
        });
    };

    QVERIFY(execute(saveDialog, [&](QFileDialog &dialog) {
        dialog.setDirectory(folder.path());
        typeName(dialog, QStringLiteral("links.txt"));
        // Queued before Save is pressed, as the click returns only after the question has been
        // answered. That is also why asked can be compared right after it.
        answer(QMessageBox::No);
        press(dialog, QDialogButtonBox::Save);
        QCOMPARE(asked, 1);
        // No leaves the file dialog open, so a second try is made in the same run.
        QVERIFY(dialog.isVisible());

        answer(QMessageBox::Yes);
        press(dialog, QDialogButtonBox::Save);
        QCOMPARE(asked, 2);
    }));

    QCOMPARE(saveDialog.FileName(), existing);
}

QTEST_MAIN(TestSaveDialog)
#include "tst_savedialog.moc"
