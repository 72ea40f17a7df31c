// Saving a list of a million links: the time from the dialog's OK to the file
// closed, and how far the resident memory grows at most during one save,
// counted in copies of the encoded text (copies_in_memory).

#include "ListFile.h"
#include "ResidentMemory.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QStringList millionLinks()
{
    QStringList links;
    links.reserve(1'000'000);
    for (int i = 1; i <= 1'000'000; ++i)
        links << QStringLiteral("https://example.com/files/part%1.rar")
                     .arg(i, 7, 10, QLatin1Char('0'));
    return links;
}

// Makes the peak resident set start again from the present one.
void resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

void BM_SaveMillionLinks(benchmark::State &state)
{
    const QStringList links = millionLinks();
    qsizetype encodedBytes = 0;
    for (const QString &link : links)
        encodedBytes += link.size() + 2;
    const QTemporaryDir folder(QDir::current().filePath(QStringLiteral("bench_save-XXXXXX")));
    const QString path = folder.filePath(QStringLiteral("links.txt"));

    for (auto _ : state)
        SaveListToFile(path, links);

    resetPeakResident();
    const double residentBefore = residentBytes("VmRSS");
    SaveListToFile(path, links);
    const double peakGrowth = residentBytes("VmHWM") - residentBefore;

    state.SetBytesProcessed(state.iterations() * encodedBytes);
    state.counters["encoded_MB"] = double(encodedBytes) / 1e6;
    state.counters["peak_growth_MB"] = peakGrowth / 1e6;
    state.counters["copies_in_memory"] = peakGrowth / double(encodedBytes);
}

} // namespace

BENCHMARK(BM_SaveMillionLinks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
