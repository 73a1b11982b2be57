// Where this program lives, to find the plug-in and the simulator next to it, in the build
// tree or an installed tree, or at the paths it was installed to.
#pragma once

#include <string>
#include <vector>

namespace pelhost {

// Directory of the running executable, symbolic links resolved; "." if unknown.
std::string executable_dir();

// Where the plug-in is looked for when none is named, in that order.
std::vector<std::string> plugin_candidates();

// `named`, or else the first candidate there is; false with `error` naming every place looked
// at when there is none.
bool find_plugin(const std::string& named, std::string& path, std::string& error);

// "A, B or C".
std::string tried_text(const std::vector<std::string>& paths);

// Where pelmora-host looks for the library it lives in, in that order: the build tree, an
// installed tree moved as a whole, where `cmake --install` put it.
std::vector<std::string> tool_library_candidates();

// The simulator to start when no port is given.
std::string default_simulator_path();

// pelmora-signals, beside this program or where it was installed.
std::string signals_program_path();

}  // namespace pelhost
