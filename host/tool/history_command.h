// pelmora-host history FILE [--render]
#pragma once

#include <string>

namespace pelhost {

// Lists the stored records (id, device id, time stored, size), or with `render` prints one
// JSON line per record with its rendered document (`utf8`: names as UTF-8 text). A reader
// that stops early ends the listing quietly. Returns the exit status.
int run_history_command(const std::string& path, bool render, bool utf8);

// pelmora-host signals: the signal reference, ending quietly when the reader stops early.
int run_signals_command();

}  // namespace pelhost
