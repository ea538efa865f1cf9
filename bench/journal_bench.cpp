// The journal's cost per movement: one record written and flushed to disk (the cost a report to
// the front-end waits for), the record's text alone, and the read at start of a month's file.
// The files go to the system's temporary folder: run with TMPDIR on the disk the kiosk writes
// to (a tmpfs /tmp flushes nothing and measures only the system calls).

#include "core/clock.h"
#include "core/logger.h"
#include "journal/file_journal.h"
#include "tests/support/tempdir.h"

#include <benchmark/benchmark.h>

namespace {

using namespace devctl;

const JournalEntry kEntry{"card-issue", "issued", 0, "04534900000001", "ok"};

void recordFlushed(benchmark::State& state) {
    test::TempDir dir;
    VirtualClock clock(fromLocalTime({2026, 12, 13, 15, 0, 0, 0}));
    Logger log{dir.path(), clock};
    journal::FileJournal j(dir.path(), clock, log);
    j.open();
    for (auto _ : state) {
        j.end(0, kEntry);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(recordFlushed)->Unit(benchmark::kMicrosecond)->UseRealTime();

void recordText(benchmark::State& state) {
    const journal::Record r{"2026-12-13 15:00:00.000", 42,  "end", "card-issue", "issued", 0,
                            "04534900000001",          "ok"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(journal::formatRecord(r));
    }
}
BENCHMARK(recordText);

// The start reads this month's and last month's files for unfinished movements.
void openAfterMovements(benchmark::State& state) {
    test::TempDir dir;
    VirtualClock clock(fromLocalTime({2026, 12, 13, 15, 0, 0, 0}));
    Logger log{dir.path(), clock};
    {
        std::string text;
        for (std::int64_t i = 1; i <= state.range(0); ++i) {
            for (const char* phase : {"begin", "end"}) {
                text += journal::formatRecord(
                    journal::Record{"2026-12-13 15:00:00.000", static_cast<MovementId>(i), phase,
                                    "token-sale", "request", 12, "", "ok"});
            }
        }
        std::filesystem::create_directories(dir.file("journal"));
        test::writeFile(dir.file("journal/" + journal::monthFileName(2026, 12)), text);
    }
    for (auto _ : state) {
        journal::FileJournal j(dir.path(), clock, log);
        j.open();
        benchmark::DoNotOptimize(j.unfinishedAtStart());
    }
}
BENCHMARK(openAfterMovements)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
