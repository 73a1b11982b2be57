// pelmora-host history FILE [--render]
#pragma once

#include <string>

namespace pelhost {

// Lists the stored records (id, device id, time stored, size), or with `render` prints one
// JSON line per record with its rendered document. Returns the exit status.
int run_history_command(const std::string& path, bool render);

}  // namespace pelhost
