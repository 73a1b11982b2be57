/*
 * Each write is stored as one frame, and reads take bytes from the front of a queue; while closed
 * both return -1, and an empty queue gives 0 without waiting.
 */
#include "standin/memory_line.h"

namespace norv {

long MemoryLine::write(const uint8_t* data, std::size_t length) {
    if (!open_) return -1;
    sent_.emplace_back(data, data + length);
    return static_cast<long>(length);
}

long MemoryLine::read(uint8_t* data, std::size_t capacity, int timeout_ms) {
    (void)timeout_ms;
    if (!open_) return -1;
    std::size_t n = 0;
    while (n < capacity && !input_.empty()) {
        data[n++] = input_.front();
        input_.pop_front();
    }
    return static_cast<long>(n);
}

std::size_t MemoryLine::drain() {
    const std::size_t n = input_.size();
    input_.clear();
    return n;
}

}  // namespace norv
