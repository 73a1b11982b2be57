// SIGINT and SIGTERM ask the host to stop at the next opportunity.
#pragma once

namespace pelhost {

void install_stop_handlers();
bool stop_requested();

// The signal that asked to stop; 0 when none did.
int stop_signal_number();

}  // namespace pelhost
