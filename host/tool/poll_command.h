// pelmora-host [options]: bring up the device and its line, then poll.
#pragma once

#include "host/tool/options.h"

namespace pelhost {

// Returns the exit status: 0 done, 1 write not confirmed or simulator gone, 2 bad use.
int run_poll_command(const Options& options);

}  // namespace pelhost
