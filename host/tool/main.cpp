// pelmora-host: the controller stand-in on the command line. It loads pelmora.so as the
// controller does and polls a UPS (or the simulator) through it.
#include <cstdio>
#include <iostream>

#include "host/tool/history_command.h"
#include "host/tool/options.h"
#include "host/tool/poll_command.h"
#include "signals/reference.h"

int main(int argc, char** argv) {
    using namespace pelhost;
    const ParseResult parsed = parse_options(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pelmora-host: %s (see --help)\n", parsed.error.c_str());
        return 2;
    }
    const Options& options = parsed.options;
    switch (options.command) {
    case Command::help:
        std::fputs(usage_text(), stdout);
        return 0;
    case Command::signals:
        pelmora::signals::write_signal_reference(std::cout);
        std::cout.flush();
        return std::cout ? 0 : 1;
    case Command::history:
        return run_history_command(options.history_path, options.render);
    case Command::poll:
        return run_poll_command(options);
    }
    return 2;
}
