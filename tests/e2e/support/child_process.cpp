/*
 * Applies the suite's fixed time limit to the shared runner.
 */
#include "child_process.h"

namespace e2e {

Finished run(const std::vector<std::string>& argv) { return test::run(argv, kWatchdog); }

}  // namespace e2e
