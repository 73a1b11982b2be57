// pelmora-host: the controller stand-in on the command line. It loads pelmora.so as the
// controller does and polls a UPS (or the simulator) through it. This is the tool's own
// entry, in the library the program pelmora-host loads.
#include <cstdio>
#include <fstream>

#include "host/base/exit_status.h"
#include "host/base/say.h"
#include "host/cli/direct/register_read.h"
#include "host/cli/direct/scan_command.h"
#include "host/cli/history/history_command.h"
#include "host/cli/history/history_csv.h"
#include "host/cli/options.h"
#include "host/cli/poll_command.h"
#include "host/cli/signal_names.h"

// Called by the program pelmora-host once it has loaded this library (launcher.cpp).
extern "C" __attribute__((visibility("default"))) int pelmora_host_main(int argc, char** argv) {
    using namespace pelhost;
    // With TZ unset the C library opens and reads the zone file again for every local time
    // it makes, a cycle close's stamp included: pointing TZ at the same file (when nobody set
    // it) lets it read the file once. Local time is what it was; a zone changed on the system
    // while the host runs is seen after a restart.
    ::setenv("TZ", ":/etc/localtime", 0);
    const ParseResult parsed = parse_options(argc, argv);
    if (!parsed.error.empty()) {
        say(parsed.error + " (see --help)");
        return kExitBadUse;
    }
    const Options& options = parsed.options;
    switch (options.command) {
    case Command::help:
    case Command::version:
        std::fputs(parsed.text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
    case Command::manual: {
        std::ofstream out(options.manual_path);
        out << parsed.text;
        return out.flush() ? kExitDone : kExitFailed;
    }
    case Command::signals: return options.list_names ? run_signal_names(options.plugin) : run_signals_command();
    case Command::history:
        if (options.stats) return run_history_stats(options.history_path);
        if (options.events) return run_history_events(options.history_path);
        if (options.csv)
            return run_history_csv(options.history_path, {options.from_ms, options.to_ms, options.csv_signals},
                                   options.plugin, {options.plugin_log});
        return run_history_command(options.history_path, options.render, options.utf8, options.plugin,
                                   {options.plugin_log});
    case Command::read: return run_read_command(options);
    case Command::scan: return run_scan_command(options);
    case Command::poll:
    case Command::show:
    case Command::get: return run_poll_command(options);
    }
    return kExitBadUse;
}
