// Where this program lives, to find the plug-in and the simulator next to it.
#pragma once

#include <string>

namespace pelhost {

// Directory of the running executable, symbolic links resolved; "." if unknown.
std::string executable_dir();

}  // namespace pelhost
