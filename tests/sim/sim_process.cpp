/*
 * Starts the simulator as a child process and splits its output by position. The constructor marks
 * where the first stdout line ends, and stop() cuts the later output at that mark, so
 * later_output() is empty until stop() has run. Log waits search stderr from an offset that moves
 * forward with each match.
 */
#include "tests/sim/sim_process.h"

#include <algorithm>
#include <chrono>

namespace simtest {
namespace {

using test::Clock;

// Generous guard against a hung child; it bounds the wait, it is not a measurement.
constexpr auto kGuard = std::chrono::seconds(10);

std::vector<std::string> command(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PELMORA_UPSSIM};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

test::ChildOptions options(bool capture_stderr) {
    return test::ChildOptions().stderr_to(capture_stderr ? test::Output::capture : test::Output::inherit);
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args, bool wait_for_line, bool capture_stderr)
    : child_(command(args), options(capture_stderr)) {
    if (!wait_for_line) return;
    child_.wait_for_stdout_lines(1, Clock::now() + kGuard);
    const std::string& out = child_.out();
    const std::size_t eol = out.find('\n');
    // Without a newline, eol is npos and the whole output becomes the line. For "PTY /dev/x\n",
    // eol is 10 and the later output starts at 11.
    first_line_ = out.substr(0, eol);
    first_line_end_ = eol == std::string::npos ? out.size() : eol + 1;
}

std::string SimProcess::pty_path() const {
    const std::string prefix = "PTY ";
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    return first_line_.rfind(prefix, 0) == 0 ? first_line_.substr(prefix.size()) : std::string();
}

bool SimProcess::wait_for_log(const std::string& text) {
    std::size_t at = std::string::npos;
    const auto found = [&](const std::string& log) {
        at = log.find(text, log_seen_);
        return at != std::string::npos;
    };
    if (!child_.wait_until_stderr(found, Clock::now() + kGuard)) return false;
    // Moving past the match makes a repeated wait for the same text need a new occurrence; a
    // failed wait leaves the offset alone.
    log_seen_ = at + text.size();
    return true;
}

int SimProcess::stop(int signal) {
    child_.send_signal(signal);
    const test::Finished finished = child_.finish(Clock::now() + kGuard);
    // The min keeps substr from throwing when the output is shorter than the mark.
    later_output_ = finished.out.substr(std::min(first_line_end_, finished.out.size()));
    return finished.exit_status;
}

test::Finished run_to_exit(const std::vector<std::string>& args) { return test::run(command(args), kGuard); }

}  // namespace simtest
