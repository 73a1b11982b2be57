// One exchange on the line, followed to its end: the answers go to the device, which may
// send the next request at once (a poll cycle is one long exchange); a missing or refused
// answer is asked for again up to the retry limit.
#pragma once

#include <chrono>
#include <optional>

#include "contract/spmodbus.h"
#include "host/line/port/line_port.h"
#include "host/run/tool_link.h"

namespace pelhost {

enum class ExchangeEnd {
    cycle_completed,  // the device published a record
    answered,         // an answer was taken and nothing followed (a write's answer)
    exception,        // the UPS answered with a Modbus exception
    gave_up,          // no usable answer within the timeouts and retries
    line_lost,
    stopped,
    deadline,  // the run's deadline came while waiting for an answer
};

struct ExchangeLimits {
    int timeout_ms;
    int retries;
    // The run's hard stop: no wait for an answer goes past it. Unset: the run has none.
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

struct ExchangeParts {
    SPModbus& device;
    norv::Transport& line;  // the outermost line discipline
    LinePort& port;
    ToolLink& link;
};

// Call right after the request that opens the exchange has gone out.
ExchangeEnd follow_exchange(ExchangeParts& parts, const ExchangeLimits& limits);

}  // namespace pelhost
