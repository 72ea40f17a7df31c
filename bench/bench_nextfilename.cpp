#include "NextFileName.h"

#include <benchmark/benchmark.h>

// One call of the next-name computation on names of the usual shapes.
static void BM_NextFileName(benchmark::State &state, const QString &name)
{
    for (auto _ : state) {
        NextFileNameOutcome outcome = NextFileName(name);
        benchmark::DoNotOptimize(outcome);
    }
}

BENCHMARK_CAPTURE(BM_NextFileName, typical, QStringLiteral("part007.rar"));
BENCHMARK_CAPTURE(BM_NextFileName, split_archive, QStringLiteral("backup.7z.009"));
BENCHMARK_CAPTURE(BM_NextFileName, long_name,
                  QStringLiteral("Some.Long.Title.2026.1080p.part0123.rar"));

BENCHMARK_MAIN();
