// The end-to-end tests' child runs: the shared runner under a watchdog that kills a child
// still running, so a hung host fails its test instead of hanging the suite.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace e2e {

using test::ChildOptions;
using test::ChildProcess;
using test::Clock;
using test::Finished;
using test::occurrences;
using test::Output;

// Long enough for any of these runs on a loaded machine; it bounds a hang, it measures nothing.
constexpr auto kWatchdog = std::chrono::seconds(60);

// Runs to completion under the watchdog.
Finished run(const std::vector<std::string>& argv);

}  // namespace e2e
