// A program under test run as a child: what it writes collected as it comes, every wait
// bounded by a deadline after which the child is killed, so a hung program fails its test
// instead of hanging the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test {

using Clock = std::chrono::steady_clock;

// Where one of the child's output streams goes.
enum class Output {
    capture,  // a pipe read here: out() and err()
    inherit,  // the test's own stream
    unread,   // a pipe nobody reads from, as after `| head` quit
};

struct ChildOptions {
    Output out = Output::capture;
    Output err = Output::capture;
    // The child leads a process group of its own and a kill takes the group: a program that
    // starts children of its own leaves none running.
    bool own_group = true;

    ChildOptions& stdout_to(Output where) {
        out = where;
        return *this;
    }
    ChildOptions& stderr_to(Output where) {
        err = where;
        return *this;
    }
};

struct Finished {
    int exit_status;  // -1 when ended by a signal
    bool killed_by_watchdog;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // `argv[0]` is the program's path; the child keeps the test's stdin and environment.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects output until `done` holds for what stdout (stderr) has collected so far; false
    // at the deadline or once that stream is closed (or was never captured) first.
    bool wait_until_stdout(const std::function<bool(const std::string&)>& done, Clock::time_point deadline);
    bool wait_until_stderr(const std::function<bool(const std::string&)>& done, Clock::time_point deadline);

    // Until stdout holds `lines` complete lines.
    bool wait_for_stdout_lines(std::size_t lines, Clock::time_point deadline);
    // Until stderr contains `text` `times` times.
    bool wait_for_stderr(const std::string& text, Clock::time_point deadline, std::size_t times = 1);

    void send_signal(int signal);
    pid_t pid() const { return pid_; }

    // Collects the rest of the output and waits for the child to end, killing it at the
    // deadline.
    Finished finish(Clock::time_point deadline);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Reads whatever arrives within `wait_ms`; false once both streams are closed.
    bool pump(int wait_ms);
    bool wait_on(const int& fd, const std::string& text, const std::function<bool(const std::string&)>& done,
                 Clock::time_point deadline);
    void kill_now();

    pid_t pid_ = -1;
    bool own_group_ = true;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs to completion, killed once `watchdog` has passed.
Finished run(const std::vector<std::string>& argv, Clock::duration watchdog, const ChildOptions& options = {});

std::size_t occurrences(const std::string& text, const std::string& part);

}  // namespace test
