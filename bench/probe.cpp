// Runs one plug-in operation N times and reports heap figures; scripts/bench runs it under
// callgrind (or qemu's instruction trace) at two counts so the difference gives instructions
// per operation.
//   pelmora-probe cycle|bytes|close|fresh801|handedout801|handedout803|changed|changed801|unchanged801|copy|memory N
//   (handedout801: a fresh 801 on a device whose document 803 has handed out; handedout803: a
//   cycle close and 803 on such a device, which renders it; changed: a cycle in which one
//   register changed, changed801 the same and then 801)
//   pelmora-probe devices:K N      K devices, each polled for a cycle and rendered, N times
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/bench_device.h"

namespace {

// The caller's buffer and the bytes of the last 801: what a plain copy of the text copies.
struct PlainCopy {
    std::string text;
    std::vector<char> out;
    void operator()() { std::memcpy(out.data(), text.data(), text.size()); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: pelmora-probe "
                     "cycle|bytes|close|fresh801|handedout801|handedout803|changed|changed801|unchanged801|copy|"
                     "memory|"
                     "devices:K N\n");
        return 2;
    }
    const std::string what = argv[1];
    const long n = std::strtol(argv[2], nullptr, 10);
    const long devices = what.rfind("devices:", 0) == 0 ? std::strtol(what.c_str() + 8, nullptr, 10) : 1;
    if (devices < 1) return 2;
    std::FILE* report = fdopen(dup(1), "w");
    if (!std::freopen("/dev/null", "w", stdout)) return 1;

    // What a rig holds besides its device: the rest of the object the device lies in, and
    // the answers it feeds. The device's own bytes count once, as sizeof(Pelmora).
    long long rig_parts = 0;
    for (int warm = 0; warm < 2; ++warm) {  // the second time: what the first set up for good is there
        const bench::HeapCount before = bench::heap_count();
        const auto rig = std::make_unique<bench::Rig>(0);
        rig_parts = static_cast<long long>(bench::heap_count().live_bytes - before.live_bytes) -
                    static_cast<long long>(sizeof(Pelmora));
    }
    const bench::HeapCount empty = bench::heap_count();
    std::vector<std::unique_ptr<bench::Rig>> rigs;
    for (long i = 0; i < devices; ++i) rigs.push_back(std::make_unique<bench::Rig>(0));
    const bench::HeapCount built = bench::heap_count();
    long long buffers = 0;
    for (auto& rig : rigs) {
        rig->text.resize(64 * 1024);  // the caller's buffer, not the device's memory
        buffers += static_cast<long long>(rig->text.capacity());
        rig->cycle();
        rig->document();  // warm: the document's members exist from here on
    }
    bench::Rig& rig = *rigs.front();
    PlainCopy copy{std::string(rig.text.data(), static_cast<std::size_t>(rig.document())), rig.text};
    const long long copy_bytes = static_cast<long long>(copy.text.capacity() + copy.out.capacity());

    Json::Value* document = nullptr;
    auto hand_out = [&] {
        int out_len = 0;
        rig.device.DeviceIoControl(803, nullptr, 0, &document, sizeof(document), out_len);
    };
    if (what == "handedout801" || what == "handedout803") hand_out();
    // The same cycle with input A's voltage (register 30000) 1.3 V higher: cycles take turns.
    std::vector<bench::Bytes> changed = rig.answers;
    {
        bench::Bytes& unit_values = changed[2];
        const int raised = ((unit_values[3] << 8) | unit_values[4]) + 13;
        unit_values.resize(unit_values.size() - 2);
        unit_values[3] = static_cast<uint8_t>(raised >> 8);
        unit_values[4] = static_cast<uint8_t>(raised & 0xFF);
        unit_values = bench::with_crc(unit_values);
    }
    const bench::HeapCount start = bench::heap_count();
    for (long i = 0; i < n; ++i) {
        if (what == "cycle") {
            rig.cycle();
        } else if (what == "bytes") {
            rig.cycle_byte_by_byte();
        } else if (what == "close" || what == "fresh801" || what == "handedout801" || what == "handedout803") {
            bench::clock_value() += boost::posix_time::seconds(1);
            rig.device.RoundDone();
            if (what == "handedout803")
                hand_out();
            else if (what != "close")
                rig.document();
        } else if (what == "changed" || what == "changed801") {
            bench::clock_value() += boost::posix_time::seconds(1);
            rig.answers.swap(changed);
            rig.cycle();
            if (what == "changed801") rig.document();
        } else if (what == "unchanged801") {
            rig.document();
        } else if (what == "copy") {
            copy();
        } else if (devices > 1 || what == "devices:1") {
            bench::clock_value() += boost::posix_time::seconds(1);
            for (auto& each : rigs) {
                each->cycle();
                each->document();
            }
        } else if (what != "memory") {
            std::fprintf(stderr, "unknown operation %s\n", what.c_str());
            return 2;
        }
    }
    const bench::HeapCount end = bench::heap_count();
    const double ops = n > 0 ? static_cast<double>(n) : 1.0;
    std::fprintf(report, "allocations per op: %.2f\n", static_cast<double>(end.allocations - start.allocations) / ops);
    std::fprintf(report, "device object bytes: %zu\n", sizeof(Pelmora));
    std::fprintf(report, "text bytes: %zu\n", copy.text.size());
    std::fprintf(report, "rig besides its device bytes: %lld\n", rig_parts);
    std::fprintf(report, "heap at construction bytes: %lld\n",
                 static_cast<long long>(built.live_bytes - empty.live_bytes) / devices - rig_parts);
    // What the devices hold once rendered, shared parts spread over them: the heap the rigs
    // hold, less the rigs' own parts, with each device object counted once.
    const long long held = static_cast<long long>(start.live_bytes - empty.live_bytes) - buffers - copy_bytes;
    std::fprintf(report, "memory per device bytes: %lld\n", held / devices - rig_parts);
    std::fflush(report);
    rigs.clear();
    return 0;
}
