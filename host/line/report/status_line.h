// The one-line summary of a link, printed every few seconds and at exit, like ping's.
#pragma once

#include <chrono>
#include <string>

#include "host/live/link_state.h"
#include "host/run/link_counters.h"

namespace pelhost {

struct StatusContext {
    std::string line;  // the port's path
    int unit;
    LinkReading link;  // the link's state as every view shows it
};

// e.g. "/dev/ttyUSB0 unit 1: 120 sent, 118 answered, 2 timeouts, 0 line failures, 0 CRC errors,
// 0 rejected, 0 exceptions, 4 garbage bytes, 1 resynced, 11 cycles, last answer 2026-03-09 14:05:07"
// (one line), with the link's state appended while it is lost (", no answer for 12 s", ", line
// lost for 5 s: connection closed by the server"). Exceptions name the last refused request: "2
// exceptions (last: exception 02 illegal data address on read input registers 30099+21)", line
// failures the last failure. Listening, what was heard: "/dev/ttyUSB0 unit 1 (listening): 240
// requests, 240 answers, 110 taken, 130 skipped, 0 line failures, 0 CRC errors, 0 rejected, 0
// exceptions, 0 garbage bytes, 11 cycles, last answer ...".
std::string status_line(const LinkCounters& counters, const StatusContext& context);

}  // namespace pelhost
