/*
 * Sends one Modbus read request over a serial line and prints the values that come back.
 * run_read_command opens the port named in the options, or starts a simulator and opens the path
 * it gives, then loops over attempts: write the request, let receive collect bytes, have
 * rtu::check_answer judge them, decode. Silence and a refused answer lead to another attempt,
 * while an exception answer, a lost line or a stop signal end the command at once. The request
 * bytes stay the same throughout and are also what the answer is measured and checked against.
 */
#include "host/cli/direct/register_read.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "host/base/exit_status.h"
#include "host/base/say.h"
#include "host/base/stop_signal.h"
#include "host/cli/self_path.h"
#include "host/cli/sim_child.h"
#include "host/line/port/open_line.h"
#include "host/line/report/frame_dump.h"
#include "host/run/document_output.h"
#include "rtu/rtu.h"

namespace pelhost {

namespace {

using Clock = std::chrono::steady_clock;
namespace rtu = norv::rtu;

// These are the Modbus function codes for reading. The return after the switch serves a value that
// matches no enumerator.
int function_of(RegisterKind kind) {
    switch (kind) {
    case RegisterKind::discrete: return 2;
    case RegisterKind::holding: return 3;
    case RegisterKind::input: return 4;
    }
    return 4;
}

// How one wait ended. An answer here is complete by length alone and still has to pass
// rtu::check_answer; no_answer may leave some bytes behind for the caller to count.
enum class Outcome { answer, no_answer, stopped, line_lost };

// Reads until the answer to `request` is complete (or an exception frame is), or time is up.
Outcome receive(norv::Transport& line, const std::vector<uint8_t>& request, int timeout_ms, bool dump,
                std::vector<uint8_t>& answer) {
    // The vector is shared by all attempts, so bytes left from a failed one must go before new
    // ones are added.
    answer.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The length comes from the request: two holding registers make 9 bytes, three of head, four
    // of data and two of checksum.
    const std::size_t full = rtu::expected_answer_length(request.data());
    for (;;) {
        if (stop_requested()) return Outcome::stopped;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The cast drops fractions, so less than a whole millisecond left counts as time being up.
        if (left <= 0) return Outcome::no_answer;
        uint8_t buffer[rtu::kMaxFrame];
        // Waiting at most 100 ms at a time brings the loop back to the stop check above, even
        // under a long timeout.
        const long n = line.read(buffer, sizeof(buffer), static_cast<int>(std::min<long long>(left, 100)));
        if (n < 0) return Outcome::line_lost;
        if (n == 0) continue;
        if (dump)
            std::fprintf(stderr, "%s\n", dump_line(Direction::received, buffer, static_cast<std::size_t>(n)).c_str());
        answer.insert(answer.end(), buffer, buffer + n);
        // A unit refuses a request by setting the top bit of the function code, 0x03 becoming
        // 0x83. Such a frame is shorter than a normal answer, so waiting for the full length would
        // turn a refusal into a timeout. The test needs two bytes and is made again after every
        // read, as the first read may bring just one.
        const bool exception = answer.size() >= 2 && (answer[1] & 0x80) != 0;
        const std::size_t wanted = exception ? static_cast<std::size_t>(rtu::kExceptionLength) : full;
        if (answer.size() >= wanted) return Outcome::answer;
    }
}

std::string hex16(unsigned int value) {
    // Two characters of prefix, four digits and the closing null take 7 of the 8 bytes; the mask
    // keeps the digits to four.
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04X", value & 0xFFFF);
    return text;
}

}  // namespace

int run_read_command(const Options& options) {
    std::string error;
    DocumentOutput output;
    if (!output.take_over_stdout({}, error)) {
        say(error);
        return kExitBadUse;
    }
    install_stop_handlers();
    // This command asks a single unit: the first one given, or unit 1 when none is.
    const int unit = options.units.empty() ? 1 : options.units.front();

    // Declared before the opened line, so that it is destroyed after it and the line never
    // outlives the simulator behind it.
    SimChild sim;
    std::string path = options.port;
    if (path.empty()) {
        // The simulator is given the same speed and unit that the request will use, and the
        // framing when it differs from the default one, so that both ends of the line agree.
        std::vector<std::string> args = {"--baud", std::to_string(options.baud), "--unit", std::to_string(unit)};
        if (options.framing != norv::Framing{})
            args.insert(args.end(), {"--framing", norv::framing_name(options.framing)});
        args.insert(args.end(), options.sim_args.begin(), options.sim_args.end());
        if (!sim.start(default_simulator_path(), args, path, error)) {
            say(error);
            return kExitBadUse;
        }
    }
    const auto opened = open_line({path, options.baud, options.framing, options.echo, options.timeout_ms}, error);
    if (!opened) {
        say(error);
        return kExitBadUse;
    }
    norv::Transport& line = opened->line();
    LinePort& port = opened->port();

    const ReadRequest& read = options.read;
    const std::vector<uint8_t> request =
        rtu::read_request(static_cast<uint8_t>(function_of(read.kind)), static_cast<uint16_t>(read.address),
                          static_cast<uint16_t>(read.count), static_cast<uint8_t>(unit));
    const std::string what = rtu::describe_request(request.data(), request.size());
    std::vector<uint8_t> answer;
    // The first request is not a retry: with retries at 2, up to three requests are sent.
    for (int attempt = 0; attempt <= options.retries; ++attempt) {
        if (options.dump)
            std::fprintf(stderr, "%s\n", dump_line(Direction::sent, request.data(), request.size()).c_str());
        // A partly written request counts as a failed write, since a unit could not make sense of
        // it.
        if (line.write(request.data(), request.size()) != static_cast<long>(request.size())) {
            say("cannot write to " + path + ": " + port.error());
            return kExitFailed;
        }
        const Outcome outcome = receive(line, request, options.timeout_ms, options.dump, answer);
        if (outcome == Outcome::stopped) return exit_status_of_signal(stop_signal_number());
        if (outcome == Outcome::line_lost) {
            say("lost " + path + " (" + port.error() + ")");
            return kExitFailed;
        }
        if (outcome == Outcome::no_answer) {
            say("unit " + std::to_string(unit) + ": no answer within " + std::to_string(options.timeout_ms) +
                " ms to " + what +
                (answer.empty() ? "" : " (" + std::to_string(answer.size()) + " bytes that form none)"));
            continue;
        }
        const rtu::Check check = rtu::check_answer(request.data(), request.size(), answer.data(), answer.size());
        // The unit has heard the request and declined it, so this is final and is not retried.
        if (check.verdict == rtu::Verdict::exception) {
            say("unit " + std::to_string(unit) + ": " +
                rtu::describe_exception(check.exception_code, request.data(), request.size()));
            return kExitFailed;
        }
        if (check.verdict != rtu::Verdict::ok) {
            say("unit " + std::to_string(unit) + ": answer to " + what +
                " refused: " + rtu::verdict_text(check.verdict));
            continue;
        }
        std::string out;
        // The data follows the unit, the function code and the byte count.
        const uint8_t* data = answer.data() + 3;
        for (unsigned int i = 0; i < read.count; ++i) {
            const std::string address = std::to_string(read.address + i);
            if (read.kind == RegisterKind::discrete) {
                // Discrete values are packed eight to a byte, lowest bit first: the value at i =
                // 10 is bit 2 of data[1].
                out += address + "\t" + std::to_string((data[i / 8] >> (i % 8)) & 1) + "\n";
            } else {
                // Registers come high byte first: 0x12 then 0x34 is 0x1234, printed as 4660.
                const unsigned int value = static_cast<unsigned int>(data[2 * i] << 8 | data[2 * i + 1]);
                out += address + "\t" + std::to_string(value) + "\t" + hex16(value) + "\n";
            }
        }
        output.write_line(out);
        return kExitDone;
    }
    // Reached when the attempts ran out; the reason for each failure has already been said in the
    // loop.
    return kExitFailed;
}

}  // namespace pelhost
