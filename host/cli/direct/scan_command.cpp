/*
 * Finds the units on a line by trying line settings in turn and asking unit addresses at each.
 * settings_to_try and units_to_ask turn the options into two lists, and run_scan_command walks
 * them, opening the line anew for every setting. ask makes one request and boils the result down
 * to a Heard value, which decides whether the loops repeat the unit, go to the next one, leave the
 * setting or end the scan.
 */
#include "host/cli/direct/scan_command.h"

#include <chrono>
#include <cstdio>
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

// The register asked: the first input register, which every unit of this UPS serves.
constexpr uint16_t kAskedRegister = 30000;

// Each value steers run_scan_command differently: nothing is worth a retry, wrong_line gives up
// the setting, answer is printed and counted, stopped and lost end the scan.
enum class Heard { answer, nothing, wrong_line, stopped, lost };

struct Setting {
    int baud;
    norv::Framing framing;

    std::string name() const { return std::to_string(baud) + " Bd " + norv::framing_name(framing); }
};

// Time the given number of characters takes on the wire. At 2400 Bd with ten bits a character, the
// 8 bytes of a request and the 7 of a one-register answer take 62.5 ms, longer than the 50 ms a
// scan waits by default, so slow settings would time out if this were not added to the wait.
Clock::duration line_time(const Setting& setting, std::size_t characters) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        norv::char_time(setting.baud, setting.framing.bits()) * static_cast<double>(characters)));
}

// One short read of `unit`; `why` says what made it a wrong line's sign.
Heard ask(LineStack& stack, const Setting& setting, int unit, int wait_ms, bool dump, std::string& why) {
    norv::Transport& line = stack.line();
    const std::vector<uint8_t> request = rtu::read_request(4, kAskedRegister, 1, static_cast<uint8_t>(unit));
    const std::size_t full = rtu::expected_answer_length(request.data());
    // The counter runs on over the life of the stack, so its value is kept here and the difference
    // taken after the wait belongs to this request.
    const std::size_t garbage_before = stack.counters().garbage_bytes;
    if (dump) std::fprintf(stderr, "%s\n", dump_line(Direction::sent, request.data(), request.size()).c_str());
    if (line.write(request.data(), request.size()) != static_cast<long>(request.size())) return Heard::lost;
    // The request's bytes on the wire, the wait, the answer's bytes.
    const Clock::time_point deadline =
        Clock::now() + line_time(setting, request.size() + full) + std::chrono::milliseconds(wait_ms);
    std::vector<uint8_t> answer;
    for (;;) {
        if (stop_requested()) return Heard::stopped;
        // Rounded up, so that a last fraction of a millisecond is still waited for and the loop
        // ends only once the deadline is reached.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        uint8_t buffer[rtu::kMaxFrame];
        // Reads are cut to 100 ms so that a stop signal is noticed soon.
        const long n = line.read(buffer, sizeof(buffer), static_cast<int>(std::min<long long>(left, 100)));
        if (n < 0) return Heard::lost;
        if (n == 0) continue;
        if (dump)
            std::fprintf(stderr, "%s\n", dump_line(Direction::received, buffer, static_cast<std::size_t>(n)).c_str());
        answer.insert(answer.end(), buffer, buffer + n);
        // The top bit of the function code marks an exception frame, which is complete at its own
        // shorter length.
        const bool exception = answer.size() >= 2 && (answer[1] & 0x80) != 0;
        if (answer.size() >= (exception ? static_cast<std::size_t>(rtu::kExceptionLength) : full)) break;
    }
    const std::size_t garbage = stack.counters().garbage_bytes - garbage_before;
    // Complete silence says nothing about the setting: the address may simply be unused. Bytes of
    // any kind, even those counted as garbage and not handed over by read, show that something is
    // talking.
    if (answer.empty() && garbage == 0) return Heard::nothing;
    if (answer.empty()) {
        why = std::to_string(garbage) + " bytes that start no answer after asking unit " + std::to_string(unit);
        return Heard::wrong_line;
    }
    const rtu::Check check = rtu::check_answer(request.data(), request.size(), answer.data(), answer.size());
    // A unit that refuses the register has heard the request all the same.
    if (check.verdict == rtu::Verdict::ok || check.verdict == rtu::Verdict::exception) return Heard::answer;
    // This reason holds for a frame of full length; a shorter one gets the text below instead,
    // such as 4 bytes where 7 were due.
    why = "unit " + std::to_string(unit) + "'s answer refused: " + rtu::verdict_text(check.verdict);
    if (answer.size() < full)
        why = std::to_string(answer.size()) + " bytes from unit " + std::to_string(unit) + " that form no answer";
    return Heard::wrong_line;
}

// With neither option given this yields 7 speeds times 4 framings, 28 settings; with --baud 19200
// alone it yields 4. The speed is the outer loop, so all framings of one speed come before the
// next speed.
std::vector<Setting> settings_to_try(const Options& options) {
    std::vector<Setting> settings;
    for (int baud : kScanSpeeds) {
        if (options.baud_given && baud != options.baud) continue;
        for (const char* name : kScanFramings) {
            // The result is used unchecked, so every name in kScanFramings must be one that
            // parse_framing accepts.
            const norv::Framing framing = *norv::parse_framing(name);
            if (options.framing_given && framing != options.framing) continue;
            settings.push_back({baud, framing});
        }
    }
    // A speed or framing given that the scan does not list is tried alone.
    if (settings.empty()) settings.push_back({options.baud, options.framing});
    return settings;
}

// Modbus gives single units the addresses 1 to 247; address 0 is the broadcast, which no unit
// answers.
std::vector<int> units_to_ask(const Options& options) {
    if (!options.units.empty()) return options.units;
    std::vector<int> units;
    for (int unit = 1; unit <= 247; ++unit) units.push_back(unit);
    return units;
}

}  // namespace

int run_scan_command(const Options& options) {
    std::string error;
    DocumentOutput output;
    if (!output.take_over_stdout({}, error)) {
        say(error);
        return kExitBadUse;
    }
    install_stop_handlers();

    // The simulator gets its own arguments alone. A speed or framing given in the options narrows
    // the scan and is not passed on to it.
    SimChild sim;
    std::string path = options.port;
    if (path.empty() && !sim.start(default_simulator_path(), options.sim_args, path, error)) {
        say(error);
        return kExitBadUse;
    }
    const std::vector<Setting> settings = settings_to_try(options);
    const std::vector<int> units = units_to_ask(options);
    // Tells a port that could never be opened, which is bad use, from one that failed at a later
    // setting, which is a failure while running.
    bool opened_once = false;
    for (const Setting& setting : settings) {
        // The stack lives for one pass of the loop, so the line is closed before it is opened
        // again at the next setting.
        const auto stack = open_line({path, setting.baud, setting.framing, options.echo, options.timeout_ms}, error);
        if (!stack) {
            say(error);
            return opened_once ? kExitFailed : kExitBadUse;
        }
        opened_once = true;
        std::size_t found = 0;
        for (int unit : units) {
            std::string why;
            Heard heard = Heard::nothing;
            // Silence alone is repeated: with retries at 1, a silent address is asked twice, while
            // any other result ends the loop at once.
            for (int attempt = 0; attempt <= options.retries && heard == Heard::nothing; ++attempt)
                heard = ask(*stack, setting, unit, options.timeout_ms, options.dump, why);
            if (heard == Heard::stopped) return exit_status_of_signal(stop_signal_number());
            if (heard == Heard::lost) {
                say("lost " + path + " (" + stack->port().error() + ")");
                return kExitFailed;
            }
            if (heard == Heard::wrong_line) {
                say(setting.name() + ": not this line's speed or framing (" + why + ")");
                // This leaves the loop over the units, not the scan. If units had already answered
                // at this setting, the check after the loop still ends the scan with success.
                break;
            }
            if (heard == Heard::answer) {
                ++found;
                // When the line cannot be written the scan stops early, and still succeeds because
                // a unit has answered.
                if (!output.write_line("unit " + std::to_string(unit) + " at " + setting.name() + "\n"))
                    return kExitDone;
            }
        }
        // Every unit on a line talks at its one speed and framing: this is the line's.
        if (found > 0) return kExitDone;
    }
    // A single unit is named in the closing message, several are counted.
    const std::string asked =
        units.size() == 1 ? "unit " + std::to_string(units.front()) : std::to_string(units.size()) + " unit addresses";
    say("nothing answered on " + path + ": " + asked + " asked at " + std::to_string(settings.size()) +
        (settings.size() == 1 ? " speed and framing" : " speeds and framings"));
    return kExitNothingAnswered;
}

}  // namespace pelhost
