/*
 * Joins a base URL and a file name into a run of links, lists each one, offers it on the clipboard
 * for other programs to read and, if a download manager is chosen, hands it over too. A press or
 * an offer-again action fills BatchLines, then hands and offers its lines one after another.
 * Delivery's signals feed Receipts and the managers' signals feed Downloads; the list's marks, the
 * descriptions and the summary are computed from these two records. BatchLines must stay in
 * ascending order, because it is searched by halving and its ends are taken as its range.
 */
#include "Unit1.h"
#include "ui_Unit1.h"

#include "DownloadManager.h"
#include "LineBreaks.h"
#include "LinkBatch.h"
#include "LinkDelivery.h"
#include "ListFile.h"
#include "ShowNextFileName.h"
#include "TApplication.h"
#include "TMessageBox.h"
#include "TPasswordBox.h"
#include "TSaveDialog.h"

#include <QScopeGuard>

#include <algorithm>

TForm1::TForm1(QWidget *parent, ManagersLoader loadManagers)
    : TForm(parent), ui(std::make_unique<Ui::TForm1>()), SaveDialog1(new TSaveDialog(this)),
      Delivery(new LinkDelivery(this)), LoadManagers(std::move(loadManagers))
{
    // The controls exist only after this call, and every connection below dereferences them.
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
    connect(ui->ActionOfferSelected, &QAction::triggered, this,
            handler(this, &TForm1::ActionOfferSelectedExecute));
    connect(ui->ActionOfferMissed, &QAction::triggered, this,
            handler(this, &TForm1::ActionOfferMissedExecute));

    ui->ListBox1->SetReceipts([this](int line) { return MarkOf(line); },
                              [this](int line) { return Describe(line); });
    // The receipt is recorded before the line is refreshed, because the list's callbacks read
    // Receipts to build its mark and description.
    connect(Delivery, &LinkDelivery::took, this, [this](quint32 reader, int line) {
        Receipts.took(line, reader);
        ShowReceipt(line);
    });
    connect(Delivery, &LinkDelivery::replaced, this,
            [this](int line, const QList<quint32> &readers) {
                // With nobody to take it, nothing about the line changed.
                if (Receipts.replaced(line, Expected(readers)))
                    ShowReceipt(line);
            });
    // Before the window system may have answered the claim: a reader may take the link then.
    connect(Delivery, &LinkDelivery::awaited, this,
            [this](int line, const QList<quint32> &readers) {
                Receipts.offered(line, Expected(readers));
                // With nobody to take it, nothing about the line shows yet.
                if (!readers.isEmpty())
                    ShowReceipt(line);
            });
    connect(Delivery, &LinkDelivery::readerClosed, this, [this](quint32 reader) {
        Receipts.closed(reader);
        if (!BatchLines.isEmpty())
            ui->ListBox1->ReceiptsChanged(BatchLines.constFirst(), BatchLines.constLast());
    });
    connect(Delivery, &LinkDelivery::readerSilent, this, [this](quint32 reader) {
        Receipts.silent(reader);
        ShowSummary();
    });
    ui->ComboBox1->OnDropDown = [this] { ComboBox1DropDown(); };
    connect(ui->ComboBox1, &QComboBox::activated, this, handler(this, &TForm1::ComboBox1Change));

    // Single shot, and started only when not already running: the first change sets the moment of
    // the refresh, and a steady stream of later ones cannot put it off. SummaryDue works the same
    // way.
    DownloadReceiptsDue.setSingleShot(true);
    DownloadReceiptsDue.setInterval(50);
    connect(&DownloadReceiptsDue, &QTimer::timeout, this, &TForm1::ShowDownloadReceipts);
    SummaryDue.setSingleShot(true);
    SummaryDue.setInterval(100);
    connect(&SummaryDue, &QTimer::timeout, this, &TForm1::ShowSummary);

    FormCreate();
    ui->Edit1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent *event)
{
    TForm::showEvent(event);
    // exchange gives back the old value, false at the first show alone, so showing the window
    // again does not load the managers a second time.
    if (std::exchange(ManagersLookedFor, true))
        return;
    // Once the window is drawn: neither loading the managers nor looking for them delays
    // the start.
    TApplication::runOnceDrawn(*this, [this] {
        for (DownloadManager *const manager : LoadManagers(this))
            AddManager(manager);
    });
}

// A manager's place in Managers plus one is its index in the drop-down, where entry 0 stands for
// none; both lists must grow together. The signals are connected before find(), so an answer that
// comes during that call is not lost.
void TForm1::AddManager(DownloadManager *manager)
{
    Managers.append(manager);
    ui->ComboBox1->addItem(manager->name());
    connect(manager, &DownloadManager::availabilityChanged, this, &TForm1::ShowManagers);
    connect(manager, &DownloadManager::outcome, this,
            [this, manager](int line, const DownloadOutcome &outcome) {
                // Downloads holds the record of one manager. After a switch to another, a late
                // answer from the former one would be written against lines it no longer concerns.
                if (manager->name() != HandedTo)
                    return;
                Downloads.record(line, outcome);
                ShowDownloadReceipt(line);
            });
    // Within a batch the report is left to ReportNotSentSoon, which runs once the batch is over.
    connect(manager, &DownloadManager::idle, this, [this] {
        if (!InBatch)
            runHandler([this] { ReportNotSent(); });
    });
    ShowManagers();
    manager->find();
}

// There is nothing to save yet. EnableInput(true) at the end of a press or an offer again is what
// enables Button2.
void TForm1::FormCreate()
{
    ui->ListBox1->Clear();
    ui->Button2->setEnabled(false);
}

// Ends the address with a slash, so that MakeLink can append the file name directly: "files"
// becomes "files/". An empty field is left empty, which lets Button1Click still recognise it.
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

// The number is not used in this mode: Button1Click makes one link for each press.
void TForm1::RadioButton2Click()
{
    ui->SpinEdit1->setEnabled(false);
}

// Fills Edit3 with the name that follows the one in Edit2. MakeLink relies on it being current, as
// it takes its next name from there.
void TForm1::Next()
{
    ShowNextFileName(ui->Edit2->text(), *ui->Edit3);
}

void TForm1::Button1Click()
{
    // A press that left the focus where it was (a screen reader's, the keyboard's default
    // button) takes it first, as a click does: the field's exit sees what the field holds,
    // and a box it shows ends the press.
    if (focusWidget() != ui->Button1) {
        // The exit handler returns nothing, so comparing the count of boxes before and after the
        // focus moves is how a box it showed is noticed.
        const int boxes = TMessageBox::ShownCount();
        ui->Button1->setFocus(Qt::OtherFocusReason);
        if (TMessageBox::ShownCount() != boxes)
            return;
    }
    const QString url = ui->Edit1->text();
    // A lone space gets a slash when the field is left, hence both forms are checked.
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
    // The address and the name are checked apart, so that the focus goes to the field at fault.
    if (std::any_of(url.cbegin(), url.cend(), breaksLine)) {
        TMessageBox::ShowMessage(
            QStringLiteral("URL содержит перевод строки или другой управляющий символ!"));
        ui->Edit1->setFocus();
        return;
    }
    if (const QString name = ui->Edit2->text();
        std::any_of(name.cbegin(), name.cend(), breaksLine)) {
        TMessageBox::ShowMessage(
            QStringLiteral("Имя файла содержит перевод строки или другой управляющий символ!"));
        ui->Edit2->setFocus();
        return;
    }
    // The limit is in UTF-8 bytes, not characters: 600 Cyrillic letters count as 1200. The sum is
    // the size of the first link, since the two parts are joined with nothing between them. When
    // it is too long, the focus goes to the longer part, and to the URL on a tie.
    const qsizetype urlBytes = url.toUtf8().size();
    const qsizetype nameBytes = ui->Edit2->text().toUtf8().size();
    if (urlBytes + nameBytes > LinkDelivery::MaxLinkBytes) {
        TMessageBox::ShowMessage(QStringLiteral("Ссылка получится длиннее %1 КБ!")
                                     .arg(LinkDelivery::MaxLinkBytes / 1024));
        (urlBytes >= nameBytes ? ui->Edit1 : ui->Edit2)->setFocus();
        return;
    }

    ui->Button1->setEnabled(false);
    EnableInput(false);
    ui->Button1->setCursor(Qt::WaitCursor);
    setCursor(Qt::WaitCursor);
    // Runs however the function is left from here on. The button is enabled before it is given the
    // focus, because a disabled widget cannot take it.
    const auto restore = qScopeGuard([this] {
        EnableInput(true);
        ui->Button1->setEnabled(true);
        ui->Button1->unsetCursor();
        unsetCursor();
        ui->Button1->setFocus();
    });

    const int count = ui->RadioButton2->isChecked() ? 1 : ui->SpinEdit1->Value();
    // MakeLink appends to this list as it adds lines, so the indexes rise and the order needed by
    // the searches comes by itself.
    BatchLines.clear();
    HandedTwice = false;
    Receipts.startBatch();
    {
        // Locals are destroyed in reverse order: the LinkBatch goes first, while InBatch is still
        // true, and the flag falls after it. The block closes before the summary and the report,
        // since ReportNotSent does nothing while the flag is set.
        InBatch = true;
        const auto ended = qScopeGuard([this] { InBatch = false; });
        LinkBatch batch(*this, *Delivery, count);
        for (int i = 0; i < count && !batch.stopped(); ++i)
            MakeLink(batch);
    }
    ShowSummary();
    ReportNotSentSoon();
}

// While links are made, the controls that would change them, and saving, are disabled: a
// screen reader says so, and takes no action on them. Input is kept away meanwhile too (see
// LinkBatch).
void TForm1::EnableInput(bool enabled)
{
    ui->Edit1->setEnabled(enabled);
    ui->Edit2->setEnabled(enabled);
    ui->GroupBox1->setEnabled(enabled);
    ui->Button2->setEnabled(enabled);
    ui->ComboBox1->setEnabled(enabled);
}

// Makes one link and moves on by one name: with part007.rar in Edit2 and part008.rar in Edit3, the
// link gets 007, Edit2 becomes 008 and Edit3 is computed anew. The line is in the list and in
// BatchLines before it is handed or offered, because the answers refer to it by number.
void TForm1::MakeLink(LinkBatch &batch)
{
    ui->Edit4->setText(ui->Edit1->text() + ui->Edit2->text());
    ui->ListBox1->Add(ui->Edit4->text());
    const int line = int(ui->ListBox1->Items().size()) - 1;
    BatchLines.append(line);
    HandToManager({line});
    batch.offer(ui->Edit4->text(), line);
    ui->Edit2->setText(ui->Edit3->text());
    Next();
}

void TForm1::ActionOfferSelectedExecute()
{
    const QList<int> selected = ui->ListBox1->SelectedLines();
    // With no manager chosen the second list is empty, and the links go to the clipboard alone.
    OfferAgain(selected, ChosenManager() ? selected : QList<int>());
}

// Every line a reader missed goes on the clipboard again, and every line the download
// manager failed or never got goes to it again.
void TForm1::ActionOfferMissedExecute()
{
    OfferAgain(Receipts.missedLines(), ChosenManager() ? Downloads.missedLines() : QList<int>());
}

// Puts these lines' links on the clipboard again, in list order, as a batch.
void TForm1::OfferAgain(const QList<int> &lines, const QList<int> &toManager)
{
    if (lines.isEmpty() && toManager.isEmpty())
        return;
    ui->Button1->setEnabled(false);
    EnableInput(false);
    setCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([this] {
        EnableInput(true);
        ui->Button1->setEnabled(true);
        unsetCursor();
    });
    // BatchLines becomes the sorted union of both lists: {2, 5} and {5, 8} give {2, 5, 8}, as 5 is
    // found and not added twice. The search needs lines to be in ascending order already.
    BatchLines = lines;
    HandedTwice = false;
    for (const int line : toManager) {
        if (!std::binary_search(lines.cbegin(), lines.cend(), line))
            BatchLines.append(line);
    }
    std::sort(BatchLines.begin(), BatchLines.end());
    HandToManager(toManager);
    // When only the manager missed something, no clipboard batch is started and the receipts stay
    // as they were.
    if (!lines.isEmpty()) {
        Receipts.startBatch();
        InBatch = true;
        const auto ended = qScopeGuard([this] { InBatch = false; });
        LinkBatch batch(*this, *Delivery, int(lines.size()));
        const QStringList &links = ui->ListBox1->Items();
        for (qsizetype i = 0; i < lines.size() && !batch.stopped(); ++i) {
            batch.offer(links.at(lines.at(i)), lines.at(i));
        }
    }
    ShowSummary();
    ReportNotSentSoon();
}

// Index 2 gives Managers[1]. Index 0, the entry for none, and -1, an empty selection, both give
// nullptr, which callers must check.
DownloadManager *TForm1::ChosenManager() const
{
    const int chosen = ui->ComboBox1->currentIndex();
    return chosen >= 1 && chosen <= Managers.size() ? Managers.at(chosen - 1) : nullptr;
}

// Each manager's entry says whether it is there; one not found cannot be chosen.
void TForm1::ShowManagers()
{
    for (qsizetype i = 0; i < Managers.size(); ++i) {
        const DownloadManager &manager = *Managers.at(i);
        const DownloadManager::Availability availability = manager.availability();
        const QString text = availability == DownloadManager::Availability::Found ? manager.name()
                             : availability == DownloadManager::Availability::Looking
                                 ? QStringLiteral("%1 — ищется").arg(manager.name())
                                 : QStringLiteral("%1 — не найден").arg(manager.name());
        ui->ComboBox1->SetItem(int(i) + 1, text,
                               availability == DownloadManager::Availability::Found);
    }
}

// Opening the list looks for the managers afresh, so one started meanwhile can become available.
// The answers arrive through availabilityChanged.
void TForm1::ComboBox1DropDown()
{
    for (DownloadManager *const manager : std::as_const(Managers))
        manager->find();
}

void TForm1::ComboBox1Change()
{
    // Once the key or click that chose it is handled.
    QTimer::singleShot(0, this, handler(this, &TForm1::AskForSecretIfNeeded));
}

void TForm1::AskForSecretIfNeeded()
{
    if (DownloadManager *const manager = ChosenManager(); manager && manager->needsSecret())
        AskForSecret(*manager);
}

// The manager refused the secret it had, or wants one: asked once, kept in memory.
void TForm1::AskForSecret(DownloadManager &manager)
{
    const std::optional<QString> secret = TPasswordBox::Ask(
        this, QStringLiteral("%1 просит секрет (rpc-secret):").arg(manager.name()));
    // Without a secret the choice falls back to none. Setting the index from code does not emit
    // activated, so this does not lead to another question.
    if (secret && !secret->isEmpty())
        manager.setSecret(*secret);
    else
        ui->ComboBox1->setCurrentIndex(0);
}

void TForm1::HandToManager(const QList<int> &lines)
{
    DownloadManager *const manager = ChosenManager();
    if (!manager || lines.isEmpty())
        return;
    // Outcomes are kept by line number alone, so those of two managers cannot share the record: a
    // change of manager discards the earlier ones. The plain name is compared, as the text of the
    // entry varies with availability.
    if (HandedTo != manager->name()) {
        Downloads.clear();
        HandedTo = manager->name();
    }
    const QStringList &items = ui->ListBox1->Items();
    QList<DownloadManager::Link> links;
    links.reserve(lines.size());
    for (const int line : lines) {
        // Marked as handed before hand() is called, so that an outcome reported during the call
        // finds the line already recorded.
        Downloads.handed(line);
        links.append({line, items.at(line)});
        NotSentDue.append(line);
        // One link the manager also picks up from the clipboard is enough, and the flag then stays
        // set until the next press or offer again.
        HandedTwice = HandedTwice || manager->takesFromClipboard(items.at(line));
    }
    manager->hand(links);
}

// Once the press has ended and its controls are back.
void TForm1::ReportNotSentSoon()
{
    QTimer::singleShot(0, this, handler(this, &TForm1::ReportNotSent));
}

// Called when a manager turns idle and after each press. While a batch runs, or the manager the
// lines went to is still busy, it returns and leaves NotSentDue untouched for a later call.
void TForm1::ReportNotSent()
{
    if (InBatch || NotSentDue.isEmpty())
        return;
    for (const DownloadManager *const manager : std::as_const(Managers)) {
        if (manager->name() == HandedTo && !manager->isIdle())
            return;
    }
    // Emptied before the box is shown, so that a call made while it is open does not tell of the
    // same lines again. A line can be handed more than once; unique drops only neighbours, hence
    // the sort: {4, 2, 4} becomes {2, 4}.
    QList<int> lines = std::exchange(NotSentDue, {});
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    const QString message = notSentMessage(Downloads, lines, HandedTo);
    if (message.isEmpty())
        return;
    TMessageBox::ShowMessage(message);
    AskForSecretIfNeeded();
}

// The order of the checks is the precedence. A miss on either way wins; then a pending download
// hides the mark, even if a reader has taken the link; a success on either way counts last.
TListBox::Mark TForm1::MarkOf(int line) const
{
    const LinkReceipts::Mark mark = Receipts.mark(line);
    if (mark == LinkReceipts::Mark::Missed || Downloads.isMissed(line))
        return TListBox::Mark::Missed;
    if (Downloads.isPending(line))
        return TListBox::Mark::None;
    if (mark == LinkReceipts::Mark::Taken || Downloads.isDownloaded(line))
        return TListBox::Mark::Taken;
    return TListBox::Mark::None;
}

QString TForm1::Describe(int line)
{
    QString description =
        describeReceipt(Receipts.receipt(line), [this](quint32 reader) { return LabelOf(reader); });
    if (const std::optional<DownloadOutcome> outcome = Downloads.outcomeOf(line))
        description += u'\n' + describeDownload(HandedTo, *outcome);
    return description;
}

QList<LinkReceipts::Expected> TForm1::Expected(const QList<quint32> &readers) const
{
    QList<LinkReceipts::Expected> expected;
    for (const quint32 reader : readers)
        expected.append({reader, Delivery->readsForEach(reader)});
    return expected;
}

void TForm1::ShowReceipt(int line)
{
    ui->ListBox1->ReceiptsChanged(line, line);
    // Lines of earlier batches have their marks refreshed but leave the summary alone, as it
    // covers BatchLines only.
    if (!SummaryDue.isActive() && std::binary_search(BatchLines.cbegin(), BatchLines.cend(), line))
        SummaryDue.start();
}

// A download manager tells of thousands of lines at once: they are shown together.
void TForm1::ShowDownloadReceipt(int line)
{
    DownloadLinesChanged = {std::min(DownloadLinesChanged.first, line),
                            std::max(DownloadLinesChanged.second, line)};
    if (!DownloadReceiptsDue.isActive())
        DownloadReceiptsDue.start();
}

void TForm1::ShowDownloadReceipts()
{
    // The range is reset as it is read, so later changes start a new one. First exceeds last only
    // in the empty range.
    const auto [first, last] = std::exchange(DownloadLinesChanged, NoLinesChanged);
    if (first > last)
        return;
    ui->ListBox1->ReceiptsChanged(first, last);
    const auto batchLine = std::lower_bound(BatchLines.cbegin(), BatchLines.cend(), first);
    if (!SummaryDue.isActive() && batchLine != BatchLines.cend() && *batchLine <= last)
        SummaryDue.start();
}

void TForm1::ShowSummary()
{
    // The text built now includes the changes the timer was waiting to show.
    SummaryDue.stop();
    if (BatchLines.isEmpty())
        return;
    QString summary =
        summarizeReceipts(Receipts, BatchLines, [this](quint32 reader) { return LabelOf(reader); });
    if (const QString downloads = summarizeDownloads(Downloads, BatchLines, HandedTo);
        !downloads.isEmpty()) {
        summary += u"; "_qs + downloads;
        if (HandedTwice)
            summary += u"; "_qs + handedTwiceNote(HandedTo);
    }
    ui->Label7->setText(summary);
    // Announced after the label's name.
    ui->Label7->setAccessibleDescription(summary);
}

// A reader as the user knows it. With no X server, the compositor reads for all Wayland
// programs; through Xwayland its bridge does.
ReaderLabel TForm1::LabelOf(quint32 reader)
{
    const QString program = Delivery->program(reader);
    if (program.isEmpty())
        return {ReaderNames::waylandPrograms(), true};
    return {Names.nameOf(program), Names.isWaylandBridge(program)};
}

void TForm1::Button2Click()
{
    if (!SaveDialog1->Execute())
        return;
    SaveListToFile(SaveDialog1->FileName(), ui->ListBox1->Items());
}
