#include "host/line/pacing/echo_filter.h"

#include <cstring>

namespace pelhost {

long EchoFilter::write(const uint8_t* data, std::size_t length) {
    expected_.assign(data, data + length);
    matched_ = 0;
    return inner_.write(data, length);
}

long EchoFilter::read(uint8_t* data, std::size_t capacity, int timeout_ms) {
    const long n = inner_.read(data, capacity, timeout_ms);
    if (n <= 0 || matched_ == expected_.size()) return n;
    std::size_t skip = 0;
    const auto count = static_cast<std::size_t>(n);
    while (skip < count && matched_ < expected_.size() && data[skip] == expected_[matched_]) {
        ++skip;
        ++matched_;
    }
    // A byte that differs means the echo is not (or no longer) there: stop looking for it.
    if (skip < count) matched_ = expected_.size();
    std::memmove(data, data + skip, count - skip);
    return static_cast<long>(count - skip);
}

}  // namespace pelhost
