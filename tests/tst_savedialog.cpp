#include "TSaveDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

struct DialogShown
{
    QString title;
    QStringList nameFilters;
    QString selectedNameFilter;
    QStringList selectedFiles;
    bool saves = false;
    bool confirmsOverwrite = false;
    bool hidesFilterPatterns = false;
};

void typeFileName(QFileDialog &dialog, const QString &name)
{
    auto *fileNameEdit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(fileNameEdit);
    fileNameEdit->setText(name);
}

// Runs Execute() and, once the dialog is up, notes how it looks and lets answer
// close it as the user would.
bool executeAndAnswer(TSaveDialog &saveDialog, DialogShown &shown,
                      const std::function<void(QFileDialog &)> &answer)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        shown = {dialog->windowTitle(),
                 dialog->nameFilters(),
                 dialog->selectedNameFilter(),
                 dialog->selectedFiles(),
                 dialog->acceptMode() == QFileDialog::AcceptSave,
                 !dialog->testOption(QFileDialog::DontConfirmOverwrite),
                 dialog->testOption(QFileDialog::HideNameFilterDetails)};
        answer(*dialog);
    });
    poll.start(10);
    return saveDialog.Execute();
}

} // namespace

class TestSaveDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsItsSettingsAndOffersNoNameFirst();
    void offersTheLastChosenPathAgain();
    void cancelKeepsTheLastChosenPath();
    void nextFileNameStandsInForTheUser();
};

void TestSaveDialog::showsItsSettingsAndOffersNoNameFirst()
{
    TSaveDialog saveDialog(nullptr);
    DialogShown shown;

    QVERIFY(!executeAndAnswer(saveDialog, shown, [](QFileDialog &dialog) { dialog.reject(); }));

    QCOMPARE(shown.title, QStringLiteral("Сохранение списка созданных ссылок"));
    const QStringList filters{QStringLiteral("Текстовые файлы (*.txt)"),
                              QStringLiteral("Все файлы (*)")};
    QCOMPARE(shown.nameFilters, filters);
    QCOMPARE(shown.selectedNameFilter, QStringLiteral("Текстовые файлы"));
    QCOMPARE(shown.selectedFiles,
             QStringList{QDir::current().absoluteFilePath(QStringLiteral("NoName.txt"))});
    QVERIFY(shown.saves);
    QVERIFY(shown.confirmsOverwrite);
    QVERIFY(shown.hidesFilterPatterns);
    QCOMPARE(saveDialog.FileName(), QStringLiteral("NoName.txt"));
}

void TestSaveDialog::offersTheLastChosenPathAgain()
{
    const QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("links"));
    TSaveDialog saveDialog(nullptr);
    DialogShown shown;

    QVERIFY(executeAndAnswer(saveDialog, shown, [&](QFileDialog &dialog) {
        typeFileName(dialog, chosen);
        static_cast<QDialog &>(dialog).accept();
    }));
    QCOMPARE(saveDialog.FileName(), chosen);

    QVERIFY(!executeAndAnswer(saveDialog, shown, [](QFileDialog &dialog) { dialog.reject(); }));
    QCOMPARE(shown.selectedFiles, QStringList{chosen});
}

void TestSaveDialog::cancelKeepsTheLastChosenPath()
{
    TSaveDialog saveDialog(nullptr);
    TSaveDialog::setNextFileName(QStringLiteral("/tmp/first.txt"));
    QVERIFY(saveDialog.Execute());
    DialogShown shown;

    QVERIFY(!executeAndAnswer(saveDialog, shown, [](QFileDialog &dialog) {
        typeFileName(dialog, QStringLiteral("/tmp/second.txt"));
        dialog.reject();
    }));

    QCOMPARE(saveDialog.FileName(), QStringLiteral("/tmp/first.txt"));
}

void TestSaveDialog::nextFileNameStandsInForTheUser()
{
    TSaveDialog saveDialog(nullptr);

    TSaveDialog::setNextFileName(QStringLiteral("/tmp/chosen.txt"));
    QVERIFY(saveDialog.Execute());
    QCOMPARE(saveDialog.FileName(), QStringLiteral("/tmp/chosen.txt"));

    TSaveDialog::setNextFileName(QString());
    QVERIFY(!saveDialog.Execute());
    QCOMPARE(saveDialog.FileName(), QStringLiteral("/tmp/chosen.txt"));

    DialogShown shown;
    QVERIFY(!executeAndAnswer(saveDialog, shown, [](QFileDialog &dialog) { dialog.reject(); }));
    QVERIFY(!shown.title.isEmpty());
}

QTEST_MAIN(TestSaveDialog)
#include "tst_savedialog.moc"
