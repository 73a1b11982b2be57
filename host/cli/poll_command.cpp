#include "host/cli/poll_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "host/base/clock_text.h"
#include "host/base/exit_status.h"
#include "host/base/say.h"
#include "host/base/stop_signal.h"
#include "host/cli/self_path.h"
#include "host/cli/settings_file.h"
#include "host/cli/signal_names.h"
#include "host/cli/sim_child.h"
#include "host/line/listen/listen_line.h"
#include "host/line/port/open_line.h"
#include "host/live/live_state.h"
#include "host/nut/nut_server.h"
#include "host/run/device_setup.h"
#include "host/run/document_output.h"
#include "host/run/output_worker.h"
#include "host/run/poll_loop.h"
#include "host/run/service_notify.h"
#include "host/run/tool_link.h"
#ifdef PELMORA_HAVE_NETSNMP
#include "host/snmp/snmp_agent.h"
#endif
#include "host/store/history_store.h"
#include "host/store/history_writer.h"
#include "host/view/ascii_names.h"
#include "host/view/json_lines.h"
#include "host/view/show_view.h"
#include "host/view/signal_pick.h"
#include "host/web/http_server.h"
#include "standin/framework_access.h"

namespace pelhost {

namespace {

// Characters one poll cycle moves on the line, requests and answers, rounded up.
constexpr double kCycleCharacters = 700.0;
// Cycles waiting for their documents before the output is said to lag: a record, its counters
// and its status line each, a few hundred kilobytes in all.
constexpr std::size_t kWaitingCycles = 256;

int bad_use(const std::string& message) {
    say(message);
    return kExitBadUse;
}

// Documents nobody is shown: while serving to a terminal the live page has them.
class HeldDocuments : public DocumentSink {
public:
    bool take(const CycleReport&) override { return true; }
};

// Each event as it happens: one line on standard error, and into the history when it is kept.
class EventReport : public EventListener {
public:
    EventReport(HistoryWriter* history, std::map<int, unsigned int> device_ids)
        : history_(history), device_ids_(std::move(device_ids)) {}

    void happened(const UnitEvent& event) override {
        say("unit " + std::to_string(event.unit) + ": " + event_text(event) + " at " + iso_time_text(event.at));
        if (!history_) return;
        const auto found = device_ids_.find(event.unit);
        if (found != device_ids_.end()) history_->post_event(found->second, event);
    }

private:
    HistoryWriter* history_;
    std::map<int, unsigned int> device_ids_;
};

// The last events the history holds, for the page and the last outage: a run restarted after
// an outage still shows it. Said and skipped when they cannot be read.
std::vector<UnitEvent> earlier_events(HistoryStore& store) {
    std::vector<StoredEvent> stored;
    std::string error;
    if (!store.events(stored, error, LiveState::kRecentEvents)) {
        say("the history's events cannot be read: " + error);
        return {};
    }
    std::vector<UnitEvent> events;
    events.reserve(stored.size());
    for (StoredEvent& one : stored) events.push_back(std::move(one.event));
    return events;
}

std::string units_text(const std::vector<int>& units) {
    std::string text;
    for (int unit : units) text += (text.empty() ? "" : ",") + std::to_string(unit);
    return text;
}

// The line as the controller opens it for a device: at the device's own baud rate and serial
// option, unless --baud or --framing say otherwise (which is said, once).
struct LineSpeed {
    int baud;
    norv::Framing framing;
};

LineSpeed line_speed_of(const Options& options, const NorvSPDevice& device) {
    const auto asked = NorvFramework::framing(device);
    LineSpeed speed{NorvFramework::baud_rate(device), asked.value_or(norv::Framing{})};
    if (!asked)
        say("the device asks for serial option " + std::to_string(NorvFramework::serial_option(device)) +
            ", which this host does not know; 8N1");
    if (options.baud_given) {
        if (options.baud != speed.baud)
            say("--baud " + std::to_string(options.baud) + " overrides the device's " + std::to_string(speed.baud) +
                " Bd");
        speed.baud = options.baud;
    }
    if (options.framing_given) {
        if (options.framing != speed.framing)
            say("--framing " + norv::framing_name(options.framing) + " overrides the device's " +
                norv::framing_name(speed.framing));
        speed.framing = options.framing;
    }
    return speed;
}

std::vector<std::string> simulator_arguments(const Options& options, const LineSpeed& speed,
                                             const std::vector<int>& units) {
    std::vector<std::string> args = {"--baud", std::to_string(speed.baud)};
    if (speed.framing != norv::Framing{}) args.insert(args.end(), {"--framing", norv::framing_name(speed.framing)});
    if (units.size() > 1)
        args.insert(args.end(), {"--units", units_text(units)});
    else
        args.insert(args.end(), {"--unit", std::to_string(units.front())});
    args.insert(args.end(), options.sim_args.begin(), options.sim_args.end());
    return args;
}

// --deadline, or for a run with an end: room for every cycle to have each exchange answered
// late a few times, and for a slow start.
std::optional<std::chrono::milliseconds> deadline_of(const Options& options, const LineSpeed& speed,
                                                     std::size_t units) {
    if (options.deadline_s) return std::chrono::milliseconds(static_cast<long long>(*options.deadline_s * 1000.0));
    const auto cycles = cycles_asked(options);
    if (!cycles) return std::nullopt;
    const double line_s = kCycleCharacters * speed.framing.bits() / speed.baud;
    const double per_cycle_s =
        options.interval_ms / 1000.0 + static_cast<double>(units) * (4.0 * options.timeout_ms / 1000.0 + line_s);
    return std::chrono::milliseconds(
        static_cast<long long>((10.0 + static_cast<double>(*cycles) * per_cycle_s) * 1000.0));
}

}  // namespace

int run_poll_command(const Options& options) {
    // The deadline counts from here: starting the simulator and opening the line are part of
    // the run.
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    DocumentOutput output;
    if (!output.take_over_stdout({options.plugin_log}, error)) return bad_use(error);
    install_stop_handlers();

    Json::Value settings;
    if (!read_settings(options.settings_path, settings, error)) return bad_use(error);

    std::string plugin;
    if (!find_plugin(options.plugin, plugin, error)) return bad_use(error);
    norv::PluginLibrary library;
    if (!load_plugin(plugin, library, error)) return bad_use(error);
    if (options.command == Command::get) {
        // Names that pick no signal, or several, are known before anything is polled.
        std::vector<std::string> names;
        const int unit = options.units.empty() ? 0 : options.units.front();
        if (!document_signal_names(library, plugin, {options.device_id, settings, unit}, names, error))
            return bad_use(error);
        const std::vector<std::string> unpicked = unpicked_names(names, options.names);
        for (const std::string& line : unpicked) say(line);
        if (!unpicked.empty()) return kExitBadUse;
    }

    // One device per unit, as the controller creates them; no --unit: the settings decide.
    const std::vector<int> asked = options.units.empty() ? std::vector<int>{0} : options.units;
    std::vector<std::unique_ptr<ToolLink>> links;
    std::vector<LoadedDevice> devices(asked.size());
    std::vector<int> units;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const unsigned int device_id = options.device_id + static_cast<unsigned int>(i);
        links.push_back(std::make_unique<ToolLink>(options.dump, device_id, options.timeout_ms));
        if (!create_device(library, plugin, {device_id, settings, asked[i]}, *links[i], devices[i], error))
            return bad_use(error);
        units.push_back(NorvFramework::unit_address(*devices[i].modbus));
    }
    const LineSpeed speed = line_speed_of(options, *devices.front().device);

    std::optional<HistoryWriter> history;
    std::vector<UnitEvent> earlier;
    if (!options.history_path.empty()) {
        auto store = HistoryStore::open_for_writing(options.history_path, error);
        if (!store) return bad_use(error);
        // What `history --stats` shows of this run: the keep it was given, or none.
        const auto& keep = options.history_keep;
        if (!store->set_setting("keep", keep ? std::optional<std::string>(keep->text) : std::nullopt, error))
            return bad_use("history database " + options.history_path + ": " + error);
        earlier = earlier_events(*store);
        std::optional<std::chrono::milliseconds> span;
        if (keep) span = std::chrono::seconds(keep->seconds);
        history.emplace(std::move(store), HistoryWriter::kDefaultCapacity, span);
        for (auto& link : links) link->set_history(&*history);
    }

    SimChild sim;
    std::string port_path = options.port;
    const bool own_simulator = port_path.empty();
    if (own_simulator &&
        !sim.start(default_simulator_path(), simulator_arguments(options, speed, units), port_path, error))
        return bad_use(error);

    // Polling, the line paced as a master's; listening, one that holds back what the device
    // would send and hands it the answers another master got.
    const LineSetup setup{port_path, speed.baud, speed.framing, options.echo, options.timeout_ms};
    std::unique_ptr<LineStack> polling;
    std::unique_ptr<ListenStack> listening;
    if (options.listen) {
        // Nothing heard through all the waits one request of ours would have had: said.
        const auto quiet_after = std::chrono::milliseconds(options.timeout_ms) * (options.retries + 1);
        listening =
            open_listen_line(setup, links.front()->counters(), {units.front(), options.dump, quiet_after}, error);
        if (!listening) return bad_use(error);
    } else {
        polling = open_line(setup, error);
        if (!polling) return bad_use(error);
    }
    norv::Transport& line = listening ? listening->line() : polling->line();
    LinePort& port = listening ? static_cast<LinePort&>(listening->port()) : polling->port();
    const LinkCounters& line_counters = listening ? listening->counters() : polling->counters();
    for (auto& link : links) link->set_transport(&line);

    std::vector<PolledUnit> polled;
    for (std::size_t i = 0; i < devices.size(); ++i) polled.push_back({units[i], *devices[i].modbus, *links[i], i});

    // The one state every view reads: the link's, the counters, with --serve the documents.
    LiveState live(units, started);
    live.add_earlier_events(earlier);
    std::map<int, unsigned int> device_ids;
    for (std::size_t i = 0; i < units.size(); ++i)
        device_ids.emplace(units[i], options.device_id + static_cast<unsigned int>(i));
    EventReport events(history ? &*history : nullptr, std::move(device_ids));
    live.set_event_listener(&events);
    const bool several = units.size() > 1;
    JsonLines lines(output, several, options.utf8);
    ShowView table(output, options.watch, units, live, options.ascii);
    SignalPick pick;
    HeldDocuments held;
    DocumentSink* sink = &lines;
    if (options.command == Command::show) sink = &table;
    if (options.command == Command::get) sink = &pick;
    // Thirty kilobytes a cycle are no use on a terminal while the page shows them.
    const bool hold_documents =
        options.command == Command::poll && !options.serve.empty() && !options.print && output.is_terminal();
    if (hold_documents) sink = &held;

    // Started after the simulator, whose process then holds none of its sockets.
    std::optional<HttpServer> http;
    if (!options.serve.empty()) {
        std::optional<HistorySource> source;
        if (!options.history_path.empty())
            source = HistorySource{options.history_path, plugin, options.device_id, settings};
        if (!http.emplace(live, HttpConfig{options.serve, source, options.allow_hosts,
                                           MetricsInfo{PELMORA_VERSION, plugin, port_path}})
                 .start(error))
            return bad_use(error.rfind("--", 0) == 0 ? error : "--serve " + error);
        if (!http->warning().empty()) say("warning: " + http->warning());
        std::fprintf(stderr, "pelmora-host: serving %s\n", http->url().c_str());
        if (hold_documents)
            say("documents are not printed to a terminal while serving; pipe or redirect standard output, or add "
                "--print");
    }

    // The units as a NUT server, for upsc, upsmon and Home Assistant.
    std::optional<NutServer> nut;
    if (!options.nut.empty()) {
        NutConfig config;
        config.name = options.nut_name;
        config.info.runtime_low_s = options.nut_runtime_low_s;
        config.info.driver_version = PELMORA_VERSION;
        config.namer = [](std::string_view signal) { return ascii_name_of(signal); };
        // Three poll ticks at least, so that a long --interval is not always stale.
        config.max_age = std::max(config.max_age, std::chrono::milliseconds(3LL * options.interval_ms));
        if (!nut_device_info(settings, config.info, error)) return bad_use(error);
        if (!options.nut_users.empty() && !(config.users = NutUsers::load(options.nut_users, error)))
            return bad_use("--nut-users " + error);
        if (!nut.emplace(live, options.nut, std::move(config)).start(error)) return bad_use("--nut " + error);
        if (!nut->warning().empty()) say("warning: " + nut->warning());
        std::string served;
        for (const std::string& name : nut->names()) served += " " + name + "@" + nut->address();
        std::fprintf(stderr, "pelmora-host: NUT server at %s:%s\n", nut->address().c_str(), served.c_str());
    }

    // A unit as SNMP's UPS-MIB, through the system's snmpd, for network monitoring systems.
#ifdef PELMORA_HAVE_NETSNMP
    std::optional<SnmpAgent> snmp;
#endif
    if (!options.snmp_agentx.empty()) {
        const int snmp_unit = options.snmp_unit.value_or(units.front());
        if (std::find(units.begin(), units.end(), snmp_unit) == units.end())
            return bad_use("--snmp-unit " + std::to_string(snmp_unit) + " is not polled (the units are " +
                           units_text(units) + ")");
#ifdef PELMORA_HAVE_NETSNMP
        SnmpAgentConfig config;
        config.socket = options.snmp_agentx;
        config.unit = snmp_unit;
        config.runtime_low_s = options.nut_runtime_low_s;
        config.identity.agent_version = std::string("pelmora-host ") + PELMORA_VERSION;
        NutUnitInfo info;
        if (!nut_device_info(settings, info, error)) return bad_use(error);
        config.identity.manufacturer = info.mfr;
        config.identity.model = info.model;
        if (!snmp.emplace(live, std::move(config)).start(error)) return bad_use(error);
        std::fprintf(stderr, "pelmora-host: SNMP subagent for unit %d at %s\n", snmp_unit, options.snmp_agentx.c_str());
#else
        return bad_use("--snmp-agentx: this build has no SNMP support (built without net-snmp)");
#endif
    }

    // Each unit's documents come from a device of their own on the output's thread; the live
    // state reads each, for the page and for the events.
    OutputWorker worker(*sink, &live, kWaitingCycles);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const unsigned int device_id = options.device_id + static_cast<unsigned int>(i);
        if (!worker.add_unit(library, plugin, {device_id, settings, asked[i]}, units[i], error)) return bad_use(error);
    }
    worker.start();

    // A service manager that started us is told how polling goes (nothing when none did).
    ServiceNotifier service;
    // Listening, the other master keeps the pace: each cycle starts as soon as the last ended.
    const PollConfig config{options.listen ? 0 : options.interval_ms,
                            {options.timeout_ms, options.retries},
                            options.status_s,
                            cycles_asked(options),
                            deadline_of(options, speed, units.size()),
                            options.write,
                            options.echo,
                            &live,
                            started,
                            &service};
    // What the line itself shows before a request (garbage, answers found behind it): the
    // poll loop counts it with the unit whose exchange it was.
    PollLoop loop(config, polled, {line, port, line_counters}, worker, own_simulator ? &sim : nullptr);
    int status = loop.run();
    service.tell_stopping();
    worker.finish(false);
    live.set_event_listener(nullptr);
    for (auto& link : links) {
        link->set_transport(nullptr);
        link->set_history(nullptr);
    }
    // The records of the last cycles may still be on their way into the store.
    if (history) {
        if (auto failure = history->finish(); failure && status == kExitDone) {
            say("cannot store history: " + *failure);
            status = kExitFailed;
        }
    }
    if (status == kExitDone && options.command == Command::get) status = pick.print(options.names, output);
    return status;
}

}  // namespace pelhost
