/*
 * Builds everything a polling run needs, in order of dependence, and hands it to PollLoop. The
 * settings and plugin give the device, the device gives the unit address, and that address
 * configures the simulator when no port was named. The port is then wrapped in pacing and, on
 * request, echo filtering, and the link is pointed at the outermost layer. A failure on the way
 * prints one message and returns 2; after that the loop's status is the result.
 */
#include "host/tool/poll_command.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "host/tool/device_setup.h"
#include "host/tool/document_output.h"
#include "host/tool/echo_filter.h"
#include "host/tool/history_store.h"
#include "host/tool/http_server.h"
#include "host/tool/live_state.h"
#include "host/tool/locked_port.h"
#include "host/tool/paced_line.h"
#include "host/tool/poll_loop.h"
#include "host/tool/self_path.h"
#include "host/tool/settings_file.h"
#include "host/tool/sim_child.h"
#include "host/tool/stop_signal.h"
#include "host/tool/tool_link.h"

namespace pelhost {

namespace {

constexpr int kBadUse = 2;

int bad_use(const std::string& message) {
    std::fprintf(stderr, "pelmora-host: %s\n", message.c_str());
    return kBadUse;
}

std::string port_problem(const LockedPort& port) {
    const std::string& path = port.describe();
    switch (port.open_failure()) {
    case OpenFailure::missing: return "port " + path + " not found";
    case OpenFailure::busy: return "port " + path + " is busy (" + port.error() + ")";
    case OpenFailure::none:
    case OpenFailure::other: break;
    }
    return "cannot open port " + path + ": " + port.error();
}

// The user's own simulator arguments come last, after the baud rate and unit derived here.
std::vector<std::string> simulator_arguments(const Options& options, int unit) {
    std::vector<std::string> args = {"--baud", std::to_string(options.baud), "--unit", std::to_string(unit)};
    args.insert(args.end(), options.sim_args.begin(), options.sim_args.end());
    return args;
}

}  // namespace

int run_poll_command(const Options& options) {
    std::string error;
    DocumentOutput output;
    if (!output.take_over_stdout(error)) return bad_use(error);
    install_stop_handlers();

    Json::Value settings;
    if (!read_settings(options.settings_path, settings, error)) return bad_use(error);

    ToolLink link(options.dump, options.device_id);
    const std::string plugin =
        options.plugin.empty() ? executable_dir() + "/../lib/pelmora.so" : options.plugin;
    LoadedDevice loaded;
    // Unit 0 stands for no unit on the command line; the address in force is read back from the
    // device below, so the simulator is started with the same one.
    if (!load_device({plugin, options.device_id, settings, options.unit.value_or(0)}, link, loaded, error))
        return bad_use(error);
    const int unit = loaded.modbus->UnitAddress();

    std::unique_ptr<HistoryStore> history;
    if (!options.history_path.empty()) {
        history = HistoryStore::open_for_writing(options.history_path, error);
        if (!history) return bad_use(error);
        link.set_history(history.get());
    }

    // Declared before the port, so on every return the port is destroyed first and the simulator
    // after it.
    SimChild sim;
    std::string port_path = options.port;
    const bool own_simulator = port_path.empty();
    // start() also supplies port_path, which was empty until here and is what LockedPort opens
    // next.
    if (own_simulator &&
        !sim.start(executable_dir() + "/pelmora-upssim", simulator_arguments(options, unit), port_path, error))
        return bad_use(error);

    LockedPort port(port_path, options.baud);
    if (!port.open()) return bad_use(port_problem(port));
    PacedLine paced(port, link.counters().garbage_bytes);
    std::optional<EchoFilter> echo;
    // Requests pass through the echo filter, if there is one, then the pacing, then the port.
    norv::Transport* line = &paced;
    if (options.echo) line = &echo.emplace(paced);
    link.set_transport(line);

    // Started after the simulator, whose process then holds none of its sockets.
    LiveState live;
    std::optional<HttpServer> http;
    if (!options.serve.empty()) {
        std::optional<HistorySource> source;
        if (!options.history_path.empty())
            source = HistorySource{options.history_path, plugin, options.device_id, settings};
        if (!http.emplace(live, HttpConfig{options.serve, source}).start(error)) return bad_use("--serve " + error);
        std::fprintf(stderr, "pelmora-host: serving %s\n", http->url().c_str());
    }

    const PollConfig config{options.interval_ms, {options.timeout_ms, options.retries}, options.status_s,
                            options.cycles, options.write, options.serve.empty() ? nullptr : &live};
    // The loop gets the outermost layer for traffic and the port itself for loss reports. A null
    // simulator turns off the check for its exit.
    PollLoop loop(config, ExchangeParts{*loaded.modbus, *line, port, link}, output, own_simulator ? &sim : nullptr);
    const int status = loop.run();
    // The link was declared before the history and the line and so outlives them; it must not keep
    // pointers to them.
    link.set_transport(nullptr);
    link.set_history(nullptr);
    return status;
}

}  // namespace pelhost
