#include "host/run/exchange.h"

#include <algorithm>
#include <chrono>

#include "host/base/stop_signal.h"
#include "standin/framework_access.h"

namespace pelhost {

namespace {

using Clock = std::chrono::steady_clock;

// Reads are cut into short slices so a stop request is noticed while waiting.
constexpr int kReadSliceMs = 100;

}  // namespace

ExchangeEnd follow_exchange(ExchangeParts& parts, const ExchangeLimits& limits) {
    using norv::rtu::Verdict;
    const auto timeout = std::chrono::milliseconds(limits.timeout_ms);
    auto deadline = Clock::now() + timeout;
    int retries_left = limits.retries;
    LinkCounters& counters = parts.link.counters();

    // Sends the outstanding request again; false when that is not allowed any more.
    auto retry = [&]() {
        if (retries_left <= 0) return false;
        --retries_left;
        NorvFramework::resend_request(parts.device);
        parts.link.take_events();
        deadline = Clock::now() + timeout;
        return true;
    };

    uint8_t buffer[512];
    for (;;) {
        if (stop_requested()) return ExchangeEnd::stopped;
        if (parts.port.lost()) return ExchangeEnd::line_lost;
        const auto now = Clock::now();
        // Cut short, the wait counts no timeout: the request was not given its time.
        if (limits.deadline && now >= *limits.deadline) return ExchangeEnd::deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (left <= 0) {
            ++counters.timeouts;
            // Whatever the device holds formed no answer.
            counters.garbage_bytes += NorvFramework::receive_count(parts.device);
            if (retry()) continue;
            return ExchangeEnd::gave_up;
        }
        long long wait_ms = std::min<long long>(left, kReadSliceMs);
        if (limits.deadline) {
            // Rounded up: a wait that ends just short of the deadline would only come back for a
            // last sliver of it.
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(*limits.deadline - now).count();
            wait_ms = std::min<long long>(wait_ms, until);
        }
        const long n = parts.line.read(buffer, sizeof(buffer), static_cast<int>(wait_ms));
        if (n < 0) return ExchangeEnd::line_lost;
        if (n == 0) continue;
        const auto count = static_cast<unsigned int>(n);
        parts.link.on_received(buffer, count);
        const int more = parts.device.process(buffer, count);
        const DeviceEvents events = parts.link.take_events();
        if (events.published) return ExchangeEnd::cycle_completed;
        if (events.request_sent) {
            // The device asked for the next block: a fresh request with its own retries.
            deadline = Clock::now() + timeout;
            retries_left = limits.retries;
            continue;
        }
        if (more != 0) continue;
        if (events.verdict == Verdict::ok) return ExchangeEnd::answered;
        if (events.verdict == Verdict::exception) return ExchangeEnd::exception;
        if (!events.verdict) ++counters.rejected;  // receive overflow: no check was made
        if (retry()) continue;
        return ExchangeEnd::gave_up;
    }
}

}  // namespace pelhost
