// pelmora-host [options], show and get: the plug-in's devices polling the UPS units on one line.
#pragma once

#include "host/cli/options.h"

namespace pelhost {

// Returns the exit status.
int run_poll_command(const Options& options);

}  // namespace pelhost
