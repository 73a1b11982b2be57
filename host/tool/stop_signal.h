// SIGINT and SIGTERM ask the host to stop at the next opportunity.
#pragma once

namespace pelhost {

void install_stop_handlers();
bool stop_requested();

}  // namespace pelhost
