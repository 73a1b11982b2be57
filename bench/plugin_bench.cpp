// The plug-in's own work on the controller's CPU: one poll cycle, reception byte by byte,
// and the document for I/O control 801, with heap allocations counted per operation.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "bench/alloc_counter.h"
#include "bench/bench_device.h"

namespace {

// The device logs a line per cycle and per I/O control; keep the terminal out of the figures.
struct QuietStdout {
    QuietStdout() : saved(dup(1)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    int saved;
};

// Runs `op` on a warmed-up device for as long as the benchmark asks and reports the heap
// allocations it made per run.
template <typename Op>
void measure(benchmark::State& state, Op&& op) {
    QuietStdout quiet;
    bench::Rig rig;
    rig.cycle();
    rig.document();
    const uint64_t before = bench::heap_count().allocations;
    for (auto _ : state) op(rig);
    const uint64_t after = bench::heap_count().allocations;
    state.counters["allocs/op"] = static_cast<double>(after - before) / static_cast<double>(state.iterations());
}

void BM_PollCycle(benchmark::State& state) {
    measure(state, [](bench::Rig& rig) { rig.cycle(); });
}
BENCHMARK(BM_PollCycle);

void BM_PollCycleByteByByte(benchmark::State& state) {
    measure(state, [](bench::Rig& rig) { rig.cycle_byte_by_byte(); });
}
BENCHMARK(BM_PollCycleByteByByte);

// A cycle closes with a new stamp, then 801 renders and writes the text.
void BM_CycleThenFresh801(benchmark::State& state) {
    measure(state, [](bench::Rig& rig) {
        bench::clock_value() += boost::posix_time::seconds(1);
        rig.cycle();
        benchmark::DoNotOptimize(rig.document());
    });
}
BENCHMARK(BM_CycleThenFresh801);

void BM_Unchanged801(benchmark::State& state) {
    measure(state, [](bench::Rig& rig) { benchmark::DoNotOptimize(rig.document()); });
}
BENCHMARK(BM_Unchanged801);

// What an unchanged 801 is measured against: a plain copy of the same bytes into the same buffer.
void BM_CopyOfTheText(benchmark::State& state) {
    QuietStdout quiet;
    bench::Rig rig;
    rig.cycle();
    const std::string text(rig.text.data(), static_cast<std::size_t>(rig.document()));
    for (auto _ : state) {
        std::memcpy(rig.text.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyOfTheText);

}  // namespace

BENCHMARK_MAIN();
