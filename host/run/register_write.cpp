/*
 * Makes one register write through the device's I/O control, follows the exchange to its end and
 * words the outcome. The control result read back from the device decides whether the write counts
 * as confirmed; how the exchange ended serves only to explain a failure.
 */
#include "host/run/register_write.h"

#include <cstdint>
#include <vector>

namespace pelhost {

namespace {

constexpr int kWriteOne = 206;
constexpr int kWriteMany = 210;
constexpr int kControlResult = 0;  // any code without a handler of its own reports it

// Stays at -1 unless the device fills exactly the four bytes of the result.
int read_control_result(NorvSPDevice& device) {
    int32_t result = -1;
    int out_len = 0;
    device.DeviceIoControl(kControlResult, nullptr, 0, &result, sizeof(result), out_len);
    return out_len == sizeof(result) ? result : -1;
}

}  // namespace

WriteOutcome perform_write(ExchangeParts& parts, const ExchangeLimits& limits, const WriteRequest& write) {
    // Input: the address, then the values, as native 16-bit numbers.
    std::vector<uint16_t> input;
    // Values 7 and 9 for register 40 become {40, 7, 9}, passed as 6 bytes.
    input.push_back(write.address);
    input.insert(input.end(), write.values.begin(), write.values.end());
    const int code = write.multiple ? kWriteMany : kWriteOne;
    int out_len = 0;
    // Drops events left from earlier exchanges, so that request_sent below can only come from this
    // write.
    parts.link.take_events();
    parts.device.DeviceIoControl(code, input.data(), static_cast<int>(input.size() * sizeof(uint16_t)), nullptr, 0,
                                 out_len);
    WriteOutcome outcome{-1, ExchangeEnd::gave_up, parts.link.take_events().request_sent};
    // With nothing sent there is no answer to wait for, and the end stays gave_up.
    if (outcome.sent) outcome.end = follow_exchange(parts, limits);
    outcome.control_result = read_control_result(parts.device);
    return outcome;
}

std::string describe_write(const WriteRequest& write, const WriteOutcome& outcome) {
    std::string what;
    if (write.multiple) {
        what = "write of " + std::to_string(write.values.size()) + " registers from " + std::to_string(write.address);
    } else {
        // front() needs at least one value in the request.
        what = "write of " + std::to_string(write.values.front()) + " to register " + std::to_string(write.address);
    }
    const std::string result = " (control result " + std::to_string(outcome.control_result) + ")";
    // Tested first: a confirmed result outranks both `sent` and the exchange's end.
    if (outcome.control_result == 1) return what + " confirmed" + result;
    if (!outcome.sent) return what + " not sent: the line is not usable" + result;
    switch (outcome.end) {
    case ExchangeEnd::exception: return what + " not confirmed: the UPS refused it" + result;
    case ExchangeEnd::gave_up: return what + " not confirmed: no valid answer" + result;
    case ExchangeEnd::line_lost: return what + " not confirmed: the line went away" + result;
    case ExchangeEnd::stopped: return what + " not confirmed: stopped while waiting" + result;
    case ExchangeEnd::deadline: return what + " not confirmed: the deadline passed while waiting" + result;
    // A valid answer came, yet the control result is not 1: falls through to the mismatch text.
    case ExchangeEnd::answered:
    case ExchangeEnd::cycle_completed: break;
    }
    return what + " not confirmed: the answer does not match the write" + result;
}

}  // namespace pelhost
