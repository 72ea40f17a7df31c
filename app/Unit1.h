#pragma once

#include "DownloadManagers.h"
#include "DownloadReceipts.h"
#include "LinkReceipts.h"
#include "ReaderNames.h"
#include "TForm.h"
#include "TListBox.h"

#include <QTimer>

#include <climits>
#include <functional>
#include <memory>
#include <utility>

class DownloadManager;
class LinkBatch;
class LinkDelivery;
class TSaveDialog;

namespace Ui {
class TForm1;
}

// The main window. Its controls hold all of the program's data; each user action is
// one handler below.
class TForm1 : public TForm
{
public:
    // Where the download managers come from once the window is drawn: their modules.
    using ManagersLoader = std::function<QList<DownloadManager *>(QObject *parent)>;

    explicit TForm1(QWidget *parent = nullptr, ManagersLoader loadManagers = loadDownloadManagers);
    ~TForm1() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void Edit1Exit();
    void Edit2Exit();
    void RadioButton1Click();
    void RadioButton2Click();
    void Button1Click();
    void Button2Click();
    void ActionOfferSelectedExecute();
    void ActionOfferMissedExecute();
    void ComboBox1DropDown();
    void ComboBox1Change();

    void Next();
    void EnableInput(bool enabled);
    void MakeLink(LinkBatch &batch);
    // Puts these lines on the clipboard again, and hands those to the download manager.
    void OfferAgain(const QList<int> &lines, const QList<int> &toManager);
    void AddManager(DownloadManager *manager);
    DownloadManager *ChosenManager() const;
    void ShowManagers();
    void AskForSecretIfNeeded();
    void AskForSecret(DownloadManager &manager);
    void HandToManager(const QList<int> &lines);
    // Tells once, when the manager has answered for them, of the lines it never got.
    void ReportNotSent();
    void ReportNotSentSoon();
    TListBox::Mark MarkOf(int line) const;
    QString Describe(int line);
    // Whether each of these readers is a channel for several programs.
    QList<LinkReceipts::Expected> Expected(const QList<quint32> &readers) const;
    void ShowReceipt(int line);
    void ShowSummary();
    void ShowDownloadReceipt(int line);
    void ShowDownloadReceipts();
    ReaderLabel LabelOf(quint32 reader);

    std::unique_ptr<Ui::TForm1> ui;
    TSaveDialog *const SaveDialog1;
    LinkDelivery *const Delivery; // the links' way to the clipboard's readers
    LinkReceipts Receipts;        // who took each line's link
    ReaderNames Names;
    QList<int> BatchLines; // the lines of the last press or offer again, in list order
    // The download managers, in the drop-down's order after «нет».
    ManagersLoader LoadManagers;
    QList<DownloadManager *> Managers;
    DownloadReceipts Downloads; // what the download manager did with each line's link
    QString HandedTo;           // ... whose name
    // The manager also took the last press's links from the clipboard by itself.
    bool HandedTwice = false;
    QList<int> NotSentDue; // lines handed whose not being sent is yet to be told
    bool InBatch = false;
    bool ManagersLookedFor = false;
    QTimer SummaryDue; // reads come by the dozen: the summary follows them at a pace
    static constexpr std::pair<int, int> NoLinesChanged{INT_MAX, -1};
    std::pair<int, int> DownloadLinesChanged = NoLinesChanged; // first and last
    QTimer DownloadReceiptsDue;
};
