// Whose terminal a device is: the session it is the controlling terminal of, if any.
#pragma once

#include <sys/types.h>

#include <optional>

namespace pelhost {

// The session whose controlling terminal the open terminal `fd` is; none when it is nobody's.
// tcgetsid answers only for the caller's own terminal (Linux refuses it on any other slave),
// so every process's terminal in /proc is looked at too.
std::optional<pid_t> session_of_terminal(int fd);

}  // namespace pelhost
