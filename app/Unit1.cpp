#include "Unit1.h"
#include "ui_Unit1.h"

#include "LinkBatch.h"
#include "LinkDelivery.h"
#include "ListFile.h"
#include "ShowNextFileName.h"
#include "TApplication.h"
#include "TMessageBox.h"
#include "TSaveDialog.h"

#include <QScopeGuard>

TForm1::TForm1(QWidget *parent)
    : TForm(parent), ui(std::make_unique<Ui::TForm1>()), SaveDialog1(new TSaveDialog(this)),
      Delivery(new LinkDelivery(this))
{
    ui->setupUi(this);
    formCreated();

    ui->Edit1->OnExit = [this] { Edit1Exit(); };
    ui->Edit2->OnExit = [this] { Edit2Exit(); };
    connect(ui->RadioButton1, &QRadioButton::clicked, this,
            handler(this, &TForm1::RadioButton1Click));
    connect(ui->RadioButton2, &QRadioButton::clicked, this,
            handler(this, &TForm1::RadioButton2Click));
    connect(ui->Button1, &QPushButton::clicked, this, handler(this, &TForm1::Button1Click));
    connect(ui->Button2, &QPushButton::clicked, this, handler(this, &TForm1::Button2Click));

    FormCreate();
    ui->Edit1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    ui->ListBox1->Clear();
    ui->Button2->setEnabled(false);
}

void TForm1::Edit1Exit()
{
    const QString url = ui->Edit1->text();
    if (!url.isEmpty() && !url.endsWith(u'/'))
        ui->Edit1->setText(url + u'/');
}

void TForm1::Edit2Exit()
{
    Next();
}

void TForm1::RadioButton1Click()
{
    ui->SpinEdit1->setEnabled(true);
}

void TForm1::RadioButton2Click()
{
    ui->SpinEdit1->setEnabled(false);
}

void TForm1::Next()
{
    ShowNextFileName(ui->Edit2->text(), *ui->Edit3);
}

void TForm1::Button1Click()
{
    const QString url = ui->Edit1->text();
    if (url.isEmpty() || url == u" " || url == u" /") {
        TMessageBox::ShowMessage(QStringLiteral("              Введите URL!              "));
        ui->Edit1->setFocus();
        return;
    }
    if (ui->Edit2->text().isEmpty()) {
        TMessageBox::ShowMessage(QStringLiteral("Введите имя файла!"));
        ui->Edit2->setFocus();
        return;
    }

    ui->Button1->setEnabled(false);
    ui->Button2->setEnabled(true);
    ui->Button1->setCursor(Qt::WaitCursor);
    setCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([this] {
        ui->Button1->setEnabled(true);
        ui->Button1->unsetCursor();
        unsetCursor();
        ui->Button1->setFocus();
    });

    const int count = ui->RadioButton2->isChecked() ? 1 : ui->SpinEdit1->Value();
    LinkBatch batch(*this, *Delivery, count);
    for (int i = 0; i < count && !batch.stopped(); ++i)
        MakeLink(batch);
}

void TForm1::MakeLink(LinkBatch &batch)
{
    ui->Edit4->setText(ui->Edit1->text() + ui->Edit2->text());
    ui->ListBox1->Add(ui->Edit4->text());
    batch.offer(ui->Edit4->text(), int(ui->ListBox1->Items().size()) - 1);
    ui->Edit2->setText(ui->Edit3->text());
    Next();
}

void TForm1::Button2Click()
{
    if (!SaveDialog1->Execute())
        return;
    SaveListToFile(SaveDialog1->FileName(), ui->ListBox1->Items());
}
