// A batch of links on the real window, run on a display that bench_batch.py starts: the
// time from the press of Copy to Copy enabled again. With --warm-up, one link is made 3 s
// before, so that the clipboard's readers, pollers too, are known to the batch. With
// --memory, the list holding a million links instead: the resident bytes each link costs
// beyond its text.

#include "ResidentMemory.h"
#include "TApplication.h"
#include "TEdit.h"
#include "TListBox.h"
#include "TSpinEdit.h"
#include "Unit1.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <cstdio>

namespace {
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
        QTest::qWait(3000);
    } else {
        name->setText(QStringLiteral("part0001.rar"));
        name->OnExit();
    }
    size->setValue(links);

    QElapsedTimer pressed;
    pressed.start();
    copy->click();
    const double seconds = pressed.nsecsElapsed() / 1e9;
    std::printf("batch of %d links: %.3f s, %.3f ms a link, %lld in the list\n", links, seconds,
                seconds * 1e3 / links,
                qlonglong(form.findChild<TListBox *>(QStringLiteral("ListBox1"))->Items().size()));
    return 0;
}

int measureList(TForm1 &form)
{
    auto *const list = form.findChild<TListBox *>(QStringLiteral("ListBox1"));
    const double before = residentBytes();
    double textBytes = 0;
    QElapsedTimer appending;
    appending.start();
    for (int i = 1; i <= 1'000'000; ++i) {
        const QString link =
            QStringLiteral("http://example.com/files/part%1.rar").arg(i, 7, 10, QLatin1Char('0'));
        textBytes += link.size() * sizeof(QChar);
        list->Add(link);
    }
    const double appendSeconds = appending.nsecsElapsed() / 1e9;
    QElapsedTimer scrolling;
    scrolling.start();
    list->scrollToBottom();
    QCoreApplication::processEvents();
    list->scrollToTop();
    QCoreApplication::processEvents();
    const double after = residentBytes();
    std::printf("1000000 links appended in %.3f s; scrolling end to end %.1f ms; resident %.1f "
                "bytes a link beyond its text (%.1f MB of text)\n",
                appendSeconds, scrolling.nsecsElapsed() / 1e6, (after - before - textBytes) / 1e6,
                textBytes / 1e6);
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    if (application.arguments().contains(QStringLiteral("--memory")))
        return measureList(form);
    QStringList arguments = application.arguments().mid(1);
    const bool warmUp = arguments.removeAll(QStringLiteral("--warm-up")) > 0;
    return timeBatch(form, arguments.value(0, QStringLiteral("9999")).toInt(), warmUp);
}
