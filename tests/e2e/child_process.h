// A program under test run as a child: its stdout and stderr collected as they come, every
// wait bounded by a watchdog that kills the child, so a hung host fails its test instead of
// hanging the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Long enough for any of these runs on a loaded machine; it bounds a hang, it measures nothing.
constexpr auto kWatchdog = std::chrono::seconds(60);

struct Finished {
    int exit_status;  // -1 when ended by a signal
    bool killed_by_watchdog;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // `reader_gone`: the child's stdout is a pipe nobody reads from, as after `| head` quit.
    explicit ChildProcess(const std::vector<std::string>& argv, bool reader_gone = false);
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects output until stdout holds `lines` complete lines; false at the deadline or
    // when the child closed stdout first.
    bool wait_for_stdout_lines(std::size_t lines, Clock::time_point deadline);
    // Collects output until stderr contains `text` `times` times; false at the deadline or
    // end of output.
    bool wait_for_stderr(const std::string& text, Clock::time_point deadline, std::size_t times = 1);

    void send_signal(int signal);

    // Waits for the child to end, killing it at the deadline.
    Finished finish(Clock::time_point deadline);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Reads whatever arrives within `wait_ms`; false once both streams are closed.
    bool pump(int wait_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs to completion under the watchdog.
Finished run(const std::vector<std::string>& argv);

std::size_t occurrences(const std::string& text, const std::string& part);

}  // namespace e2e
