// A register write requested on the command line, made through the device's I/O control
// (206 one register, 210 several) and judged by the control result it reports afterwards.
#pragma once

#include <string>

#include "host/cli/options.h"
#include "host/run/exchange.h"

namespace pelhost {

struct WriteOutcome {
    int control_result;  // 1 confirmed, 3 refused, -1 no answer
    ExchangeEnd end;
    bool sent;
};

WriteOutcome perform_write(ExchangeParts& parts, const ExchangeLimits& limits, const WriteRequest& write);

// "write of 1234 to register 40 confirmed", or why not.
std::string describe_write(const WriteRequest& write, const WriteOutcome& outcome);

}  // namespace pelhost
