// Runs pelmora-upssim as a child process for the tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace simtest {

// A simulator serving until stopped.
class SimProcess {
public:
    // Waits for the first line on stdout unless `wait_for_line` is false (--port). With
    // `capture_stderr` the sim's log can be awaited; otherwise it goes to the test's stderr.
    explicit SimProcess(const std::vector<std::string>& args, bool wait_for_line = true, bool capture_stderr = false);

    const std::string& first_line() const { return first_line_; }
    std::string pty_path() const;  // empty when the first line is not "PTY <path>"

    // Sends `signal`, waits, returns the exit status (-1 when killed by a signal) and
    // collects what the sim wrote on stdout after the first line.
    int stop(int signal);
    const std::string& later_output() const { return later_output_; }

    // Reads the captured stderr until `text` appears after what earlier calls consumed.
    bool wait_for_log(const std::string& text);

private:
    test::ChildProcess child_;  // killed and reaped with this when still running
    std::string first_line_;
    std::size_t first_line_end_ = 0;  // where the later output starts on stdout
    std::string later_output_;
    std::size_t log_seen_ = 0;
};

// Runs the simulator to completion; kills it if it is still running after a generous guard.
test::Finished run_to_exit(const std::vector<std::string>& args);

}  // namespace simtest
