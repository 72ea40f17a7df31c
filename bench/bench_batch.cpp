// A batch of links on the real window, run on a display that bench_batch.py starts: the
// time from the press of Copy to Copy enabled again. With --warm-up, one link is made 5 s
// before, so that the clipboard's readers, pollers too, are known to the batch: a poller
// is known once it has looked twice at the same link, which takes uGet (every 2 s) up to
// 4 s. With --wait-for-focus, nothing is typed or pressed before a line comes on stdin: on
// a Wayland desktop the caller sends it once the compositor has given the window the
// keyboard focus, without which XWayland does not bridge the clipboard. With --memory, the
// list holding a million links, each with its receipt, instead: the resident bytes each link
// costs beyond its text; with --downloads as well, each also with a download manager's
// outcome, and the GIDs aria2's client keeps of each line (a hash each way).

#include "DisplayPlatform.h"
#include "DownloadReceipts.h"
#include "LinkReceipts.h"
#include "ResidentMemory.h"
#include "TApplication.h"
#include "TEdit.h"
#include "TListBox.h"
#include "TMessageBox.h"
#include "TSpinEdit.h"
#include "Unit1.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>

#include <cstdio>

#include <unistd.h>

namespace {
// The window goes on answering the window system meanwhile, as the compositor expects.
void waitForLine()
{
    QEventLoop waiting;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &waiting, &QEventLoop::quit);
    waiting.exec();
    char line[64];
    [[maybe_unused]] const auto taken = read(STDIN_FILENO, line, sizeof line); // or the end
}

int timeBatch(TForm1 &form, int links, bool warmUp)
{
    form.findChild<TEdit *>(QStringLiteral("Edit1"))
        ->setText(QStringLiteral("http://example.com/files/"));
    auto *const name = form.findChild<TEdit *>(QStringLiteral("Edit2"));
    name->setText(QStringLiteral("part0000.rar"));
    name->OnExit();
    auto *const size = form.findChild<TSpinEdit *>(QStringLiteral("SpinEdit1"));
    auto *const copy = form.findChild<QPushButton *>(QStringLiteral("Button1"));
    if (warmUp) {
        size->setValue(1);
        copy->click();
        QTest::qWait(5000);
    } else {
        name->setText(QStringLiteral("part0001.rar"));
        name->OnExit();
    }
    size->setValue(links);

    QElapsedTimer pressed;
    pressed.start();
    copy->click();
    const double seconds = pressed.nsecsElapsed() / 1e9;
    if (const QList<TMessageBox::Shown> boxes = TMessageBox::takeRecorded(); !boxes.isEmpty()) {
        std::fprintf(stderr, "the batch ended with a box: %s\n", qPrintable(boxes.first().text));
        return 2;
    }
    std::printf("batch of %d links: %.3f s, %.3f ms a link, %lld in the list\n", links, seconds,
                seconds * 1e3 / links,
                qlonglong(form.findChild<TListBox *>(QStringLiteral("ListBox1"))->Items().size()));
    std::fflush(stdout);
    // The last link is not held: it stays on the clipboard, where a poller takes it at its
    // next look (uGet's comes within 2 s).
    QTest::qWait(3000);
    return 0;
}

int measureList(TForm1 &form, bool withDownloads)
{
    auto *const list = form.findChild<TListBox *>(QStringLiteral("ListBox1"));
    // As the window records them when two readers take each link, a read and a check each.
    LinkReceipts receipts;
    const QList<LinkReceipts::Expected> readers{{1}, {2}};
    DownloadReceipts downloads;
    QHash<int, quint64> gidOfLine;
    QHash<quint64, int> lineOfGid;
    const double before = residentBytes();
    double textBytes = 0;
    QElapsedTimer appending;
    appending.start();
    for (int i = 1; i <= 1'000'000; ++i) {
        const QString link =
            QStringLiteral("http://example.com/files/part%1.rar").arg(i, 7, 10, QLatin1Char('0'));
        textBytes += link.size() * sizeof(QChar);
        list->Add(link);
        receipts.offered(i - 1);
        for (const LinkReceipts::Expected &reader : readers) {
            receipts.took(i - 1, reader.reader);
            receipts.took(i - 1, reader.reader);
        }
        receipts.replaced(i - 1, readers);
        if (withDownloads) {
            const quint64 gid = 0x2089b05ecca3d829 + quint64(i) * 7919;
            downloads.handed(i - 1);
            gidOfLine.insert(i - 1, gid);
            lineOfGid.insert(gid, i - 1);
            downloads.record(i - 1, {DownloadOutcome::State::Queued, {}});
            downloads.record(i - 1, {DownloadOutcome::State::Downloaded, {}});
        }
    }
    const double appendSeconds = appending.nsecsElapsed() / 1e9;
    QElapsedTimer scrolling;
    scrolling.start();
    list->scrollToBottom();
    QCoreApplication::processEvents();
    list->scrollToTop();
    QCoreApplication::processEvents();
    const double after = residentBytes();
    std::printf("1000000 links appended, each with its receipt of two readers%s, in %.3f s; "
                "scrolling end to end %.1f ms; resident %.1f bytes a link beyond its text "
                "(%.1f MB of text)\n",
                withDownloads ? " and a download's outcome" : "", appendSeconds,
                scrolling.nsecsElapsed() / 1e6, (after - before - textBytes) / 1e6,
                textBytes / 1e6);
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    if (!ChooseDisplayPlatform()) // as the program does
        return 1;
    TApplication application(argc, argv);
    TMessageBox::setRecording(true); // a box would wait for a press of OK
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    if (application.arguments().contains(QStringLiteral("--memory")))
        return measureList(form, application.arguments().contains(QStringLiteral("--downloads")));
    QStringList arguments = application.arguments().mid(1);
    const bool warmUp = arguments.removeAll(QStringLiteral("--warm-up")) > 0;
    if (arguments.removeAll(QStringLiteral("--wait-for-focus")) > 0)
        waitForLine();
    return timeBatch(form, arguments.value(0, QStringLiteral("9999")).toInt(), warmUp);
}
