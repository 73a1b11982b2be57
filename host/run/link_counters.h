// What happened on one link since the host started.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace pelhost {

struct LinkCounters {
    std::size_t sent = 0;      // request frames written, resends included
    std::size_t answered = 0;  // answers that passed every check
    std::size_t timeouts = 0;  // requests without a complete answer in time
    // The line lost (a vanished serial device, a connection closed) or not opened again (a
    // device still missing, a connection refused): the line's, counted with every unit on it.
    std::size_t line_failures = 0;
    std::string last_line_failure;  // "line lost: connection closed by the server", "cannot reopen: Connection refused"
    std::size_t crc_errors = 0;
    std::size_t rejected = 0;    // other refused answers: length, unit, function, counts, overflow
    std::size_t exceptions = 0;  // Modbus exception answers
    std::size_t garbage_bytes = 0;
    std::size_t resynced = 0;  // answers found behind bytes that could not start them
    std::size_t cycles = 0;    // poll cycles completed and published

    // Listening (--listen): another master's traffic, heard and sent nothing.
    bool listening = false;
    std::size_t requests_heard = 0;  // requests heard, to any unit
    std::size_t answers_heard = 0;   // answers heard, exceptions included
    std::size_t taken = 0;           // answers handed to the device: to the request it would have sent
    std::size_t skipped = 0;         // answers to other requests or other units, or to no request heard

    std::size_t received_bytes = 0;  // everything that came in, answers or not
    bool echo_seen = false;          // a request of ours came back as if it were the answer
    std::string last_refusal;        // "exception 02 illegal data address on read input registers 30099+21"

    // Any intact answer from the unit, an exception included: the UPS is there.
    std::optional<std::chrono::system_clock::time_point> last_answer_wall;
    std::optional<std::chrono::steady_clock::time_point> last_answer;
};

}  // namespace pelhost
