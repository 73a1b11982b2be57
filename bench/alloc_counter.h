// Heap allocations counted by the benchmark binary itself: malloc and friends are
// replaced in this program, so jsoncpp's string copies are counted as well as operator new.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

struct HeapCount {
    uint64_t allocations;
    int64_t live_bytes;
};

HeapCount heap_count();

}  // namespace bench
