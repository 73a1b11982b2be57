// Where this program lives, to find the plug-in and the simulator next to it, in the build
// tree or an installed tree, or at the paths it was installed to.
#pragma once

#include <string>
#include <vector>

namespace pelhost {

// Directory of the running executable, symbolic links resolved; "." if unknown.
std::string executable_dir();

// The plug-in to load when none is named; the first candidate when none exists.
std::string default_plugin_path();

// The simulator to start when no port is given.
std::string default_simulator_path();

// pelmora-signals, beside this program or where it was installed.
std::string signals_program_path();

}  // namespace pelhost
