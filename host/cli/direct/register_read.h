// pelmora-host read KIND ADDRESS [COUNT]: one read request made directly on the line, without
// the plug-in, for checking a register map against the UPS.
#pragma once

#include "host/cli/options.h"

namespace pelhost {

// Prints ADDRESS<TAB>VALUE (and <TAB>0xHHHH for registers) lines; returns the exit status.
int run_read_command(const Options& options);

}  // namespace pelhost
