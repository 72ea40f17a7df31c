#pragma once

#include "LinkReceipts.h"
#include "ReaderNames.h"
#include "TForm.h"

#include <QTimer>

#include <memory>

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
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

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

    void Next();
    void EnableInput(bool enabled);
    void MakeLink(LinkBatch &batch);
    void OfferAgain(const QList<int> &lines);
    // Whether each of these readers is a channel for several programs.
    QList<LinkReceipts::Expected> Expected(const QList<quint32> &readers) const;
    void ShowReceipt(int line);
    void ShowSummary();
    ReaderLabel LabelOf(quint32 reader);

    std::unique_ptr<Ui::TForm1> ui;
    TSaveDialog *const SaveDialog1;
    LinkDelivery *const Delivery; // the links' way to the clipboard's readers
    LinkReceipts Receipts;        // who took each line's link
    ReaderNames Names;
    QList<int> BatchLines; // the lines of the last press or offer again, in list order
    QTimer SummaryDue;     // reads come by the dozen: the summary follows them at a pace
};
