// Runs one plug-in operation N times and reports heap figures; scripts/bench runs it under
// callgrind at two counts so the difference gives instructions per operation.
//   pelmora-probe cycle|bytes|fresh801|unchanged801|memory N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>
#include <iostream>

#include "bench/alloc_counter.h"
#include "bench/bench_device.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pelmora-probe cycle|bytes|fresh801|unchanged801|memory N\n");
        return 2;
    }
    const std::string what = argv[1];
    const long n = std::strtol(argv[2], nullptr, 10);
    std::FILE* report = fdopen(dup(1), "w");
    if (!std::freopen("/dev/null", "w", stdout)) return 1;

    const bench::HeapCount empty = bench::heap_count();
    auto* rig = new bench::Rig(0);
    const bench::HeapCount built = bench::heap_count();
    rig->text.resize(64 * 1024);  // the caller's buffer, not the device's memory
    rig->cycle();
    rig->document();  // warm: the document's members exist from here on

    const bench::HeapCount start = bench::heap_count();
    for (long i = 0; i < n; ++i) {
        if (what == "cycle") {
            rig->cycle();
        } else if (what == "bytes") {
            rig->cycle_byte_by_byte();
        } else if (what == "fresh801") {
            bench::clock_value() += boost::posix_time::seconds(1);
            rig->device.RoundDone();
            rig->document();
        } else if (what == "unchanged801") {
            rig->document();
        } else if (what != "memory") {
            std::fprintf(stderr, "unknown operation %s\n", what.c_str());
            return 2;
        }
    }
    const bench::HeapCount end = bench::heap_count();
    const double ops = n > 0 ? static_cast<double>(n) : 1.0;
    std::fprintf(report, "allocations per op: %.2f\n", static_cast<double>(end.allocations - start.allocations) / ops);
    std::fprintf(report, "device object bytes: %zu\n", sizeof(Pelmora));
    const long long buffer = static_cast<long long>(rig->text.capacity());
    std::fprintf(report, "heap at construction bytes: %lld\n", static_cast<long long>(built.live_bytes - empty.live_bytes));
    std::fprintf(report, "heap after render bytes: %lld\n",
                 static_cast<long long>(start.live_bytes - empty.live_bytes) - buffer);
    std::fflush(report);
    delete rig;
    return 0;
}
