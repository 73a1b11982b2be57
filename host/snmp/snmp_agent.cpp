#include "host/snmp/snmp_agent.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/large_fd_set.h>
// clang-format on
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>
#include <utility>

#include "host/base/say.h"
#include "host/base/thread_priority.h"
#include "host/view/headline.h"

namespace pelhost {

static_assert(std::is_same<oid, unsigned long>::value, "MibOid holds net-snmp's oid");

namespace {

// The name net-snmp knows the agent by: the configuration files it would read (none are) and
// the log's name.
constexpr const char* kAppName = "pelmora-host";
// How often the subagent asks snmpd whether it is there, and while it is not, tries again.
constexpr int kPingIntervalS = 5;
// How long the thread sleeps at most between two looks at the live state.
constexpr std::chrono::milliseconds kLookEvery{1000};
// RFC 1628: upsTrapOnBattery again each minute while the UPS stays on battery.
constexpr std::chrono::seconds kOnBatteryTrapEvery{60};

// net-snmp's log as the host's lines, a line at a time; the same line twice in a row (a master
// still not there) is said once.
std::string g_log_pending;
std::string g_log_last;

int log_line(int, int, void* server_arg, void*) {
    const auto* message = static_cast<const snmp_log_message*>(server_arg);
    if (!message || !message->msg || message->priority > LOG_INFO) return 0;
    g_log_pending += message->msg;
    for (auto end = g_log_pending.find('\n'); end != std::string::npos; end = g_log_pending.find('\n')) {
        std::string line = g_log_pending.substr(0, end);
        g_log_pending.erase(0, end + 1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line == g_log_last) continue;
        g_log_last = line;
        say("SNMP: " + line);
    }
    return 0;
}

void set_value(netsnmp_variable_list* var, const MibValue& value) {
    switch (value.type) {
    case MibValue::Type::integer: {
        const long number = static_cast<long>(value.number);
        snmp_set_var_typed_value(var, ASN_INTEGER, &number, sizeof(number));
        break;
    }
    case MibValue::Type::gauge:
    case MibValue::Type::counter:
    case MibValue::Type::timeticks: {
        const u_long number = static_cast<u_long>(value.number) & 0xFFFFFFFFUL;
        const u_char type = value.type == MibValue::Type::gauge     ? ASN_GAUGE
                            : value.type == MibValue::Type::counter ? ASN_COUNTER
                                                                    : ASN_TIMETICKS;
        snmp_set_var_typed_value(var, type, &number, sizeof(number));
        break;
    }
    case MibValue::Type::text:
        snmp_set_var_typed_value(var, ASN_OCTET_STR, value.text.data(), value.text.size());
        break;
    case MibValue::Type::oid:
        snmp_set_var_typed_value(var, ASN_OBJECT_ID, value.oid.data(), value.oid.size() * sizeof(oid));
        break;
    }
}

u_char asn_type(MibValue::Type type) {
    switch (type) {
    case MibValue::Type::integer: return ASN_INTEGER;
    case MibValue::Type::gauge: return ASN_GAUGE;
    case MibValue::Type::counter: return ASN_COUNTER;
    case MibValue::Type::timeticks: return ASN_TIMETICKS;
    case MibValue::Type::text: return ASN_OCTET_STR;
    case MibValue::Type::oid: return ASN_OBJECT_ID;
    }
    return ASN_NULL;
}

}  // namespace

struct SnmpAgent::Engine {
    Engine(const LiveState& state, SnmpAgentConfig settings) : live(state), config(std::move(settings)) {}
    ~Engine() {
        if (thread.joinable()) {
            const char byte = 0;
            while (::write(wake_write, &byte, 1) < 0 && errno == EINTR) {
            }
            thread.join();
        }
        if (wake_read >= 0) ::close(wake_read);
        if (wake_write >= 0) ::close(wake_write);
    }

    void run();
    void open_agent();
    void serve();
    // The values and the alarm table as the live state has them now; traps owed are kept.
    void refresh();
    void send_traps();
    static int handle(netsnmp_mib_handler* handler, netsnmp_handler_registration*, netsnmp_agent_request_info* info,
                      netsnmp_request_info* requests);

    const LiveState& live;
    const SnmpAgentConfig config;
    int wake_read = -1;
    int wake_write = -1;
    std::thread thread;

    // The agent's thread's own.
    MibValues values;
    AlarmTable alarms;
    struct Owed {
        UpsTrap trap;
        std::vector<MibOid> objects;
        MibValues values;  // those of the objects, as they were
    };
    std::vector<Owed> traps;
    bool seen_document = false;
    bool input_was_bad = false;
    unsigned long line_bads = 0;
    std::optional<std::chrono::steady_clock::time_point> on_battery_since;
    std::optional<std::chrono::steady_clock::time_point> on_battery_trap;
};

void SnmpAgent::Engine::run() {
    yield_to_polling();
    open_agent();
    serve();
    snmp_shutdown(kAppName);
    shutdown_agent();
    snmp_unregister_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, log_line, nullptr, 1);
}

void SnmpAgent::Engine::open_agent() {
    // Our log handler first, so that nothing goes to standard error in net-snmp's own form.
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, log_line, nullptr);
    snmp_enable_calllog();
    // Timers on this thread's select, not on SIGALRM, which would land on any thread.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    // No configuration files of the site's, no state files written.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, "/dev/null");
    // No MIB files read: the agent names nothing, and Debian's MIB directory holds modules
    // whose imports it does not ship, each a complaint in the log.
    netsnmp_set_mib_directory(":");
    char no_mibs[] = "[snmp] mibs :";
    netsnmp_config_remember(no_mibs);
    // A subagent of the master at the socket, trying again while it is not there.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, config.socket.c_str());
    init_agent(kAppName);
    // After init_agent, which sets its own default.
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, kPingIntervalS);

    const MibOid root = mib_objects();
    netsnmp_handler_registration* registration =
        netsnmp_create_handler_registration("upsObjects", handle, root.data(), root.size(), HANDLER_CAN_RONLY);
    if (registration) {
        registration->handler->myvoid = this;
        if (netsnmp_register_handler(registration) != MIB_REGISTERED_OK)
            say("SNMP: upsObjects could not be registered");
    }
    init_snmp(kAppName);
}

void SnmpAgent::Engine::serve() {
    for (;;) {
        int fds = 0;
        int block = 1;
        timeval timeout{};
        netsnmp_large_fd_set reads;
        netsnmp_large_fd_set_init(&reads, FD_SETSIZE);
        snmp_select_info2(&fds, &reads, &timeout, &block);
        const auto most = std::chrono::duration_cast<std::chrono::microseconds>(kLookEvery).count();
        if (block || timeout.tv_sec * 1000000LL + timeout.tv_usec > most) {
            timeout.tv_sec = static_cast<time_t>(most / 1000000);
            timeout.tv_usec = static_cast<suseconds_t>(most % 1000000);
        }
        netsnmp_large_fd_setfd(wake_read, &reads);
        fds = std::max(fds, wake_read + 1);
        const int count = netsnmp_large_fd_set_select(fds, &reads, nullptr, nullptr, &timeout);
        if (count > 0 && netsnmp_large_fd_is_set(wake_read, &reads)) {
            netsnmp_large_fd_set_cleanup(&reads);
            return;
        }
        refresh();
        if (count > 0)
            snmp_read2(&reads);
        else if (count == 0)
            snmp_timeout();
        netsnmp_large_fd_set_cleanup(&reads);
        run_alarms();
        netsnmp_check_outstanding_agent_requests();
        send_traps();
    }
}

void SnmpAgent::Engine::refresh() {
    const auto now = std::chrono::steady_clock::now();
    const std::optional<UnitState> state = live.unit_state(config.unit);
    const LinkReading link = live.link(config.unit, now);
    const std::shared_ptr<const Json::Value> document = state ? state->values : nullptr;
    const bool has_document = document && document->isObject();

    UpsReading reading;
    reading.document = has_document ? document.get() : nullptr;
    reading.link_lost = link.lost();
    reading.runtime_low_s = config.runtime_low_s;
    if (has_document) {
        const bool on_battery = headline_of(*document).supply == "on battery";
        if (!on_battery) {
            on_battery_since.reset();
        } else if (!on_battery_since) {
            // Since the outage began, as the events tell it, or since we saw it.
            on_battery_since = now;
            if (state->outage && !state->outage->to)
                on_battery_since = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::max(std::chrono::system_clock::duration::zero(),
                                                      std::chrono::system_clock::now() - state->outage->from));
        }
        // An outage counted as it begins, not one the host found under way.
        const bool bad = ups_input_bad(*document);
        if (seen_document && bad && !input_was_bad) ++line_bads;
        input_was_bad = bad;
    }
    if (on_battery_since)
        reading.seconds_on_battery =
            static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - *on_battery_since).count());
    reading.line_bads = line_bads;

    MibValues fresh;
    add_ups_values(fresh, reading, config.identity);
    // Alarms the first document shows were there before the agent: raised at 0.
    const unsigned long uptime = has_document && !seen_document ? 0 : netsnmp_get_agent_uptime();
    if (has_document) seen_document = true;
    const std::set<UpsAlarm> active = ups_alarms(reading);
    const auto changes = alarms.update(active, uptime);
    alarms.add_values(fresh);
    values = std::move(fresh);

    for (const AlarmTable::Change& change : changes) {
        // RFC 1628: upsTrapOnBattery stands for the on-battery alarm's entry.
        if (change.added && change.row.alarm == UpsAlarm::on_battery) continue;
        Owed owed{change.added ? UpsTrap::alarm_entry_added : UpsTrap::alarm_entry_removed,
                  {mib_oid({1, 6, 2, 1, 1, change.row.id}), mib_oid({1, 6, 2, 1, 2, change.row.id})},
                  {}};
        owed.values[owed.objects[0]] = MibValue{MibValue::Type::integer, static_cast<long long>(change.row.id), {}, {}};
        owed.values[owed.objects[1]] =
            MibValue{MibValue::Type::oid, 0, {}, mib_oid({1, 6, 3, static_cast<unsigned long>(change.row.alarm)})};
        traps.push_back(std::move(owed));
    }
    if (active.count(UpsAlarm::on_battery) == 0) {
        on_battery_trap.reset();
    } else if (!on_battery_trap || now - *on_battery_trap >= kOnBatteryTrapEvery) {
        on_battery_trap = now;
        Owed owed{UpsTrap::on_battery, {mib_oid({1, 2, 3, 0}), mib_oid({1, 2, 2, 0}), mib_oid({1, 9, 7, 0})}, {}};
        for (const MibOid& object : owed.objects)
            if (const auto found = values.find(object); found != values.end()) owed.values[object] = found->second;
        traps.push_back(std::move(owed));
    }
}

void SnmpAgent::Engine::send_traps() {
    std::vector<Owed> owed;
    owed.swap(traps);
    for (const Owed& one : owed) {
        static const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
        netsnmp_variable_list* list = nullptr;
        const MibOid trap = mib_oid({2, static_cast<unsigned long>(one.trap)});
        snmp_varlist_add_variable(&list, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID, trap.data(),
                                  trap.size() * sizeof(oid));
        for (const MibOid& object : one.objects) {
            const auto found = one.values.find(object);
            if (found == one.values.end()) continue;  // a value the unit does not give now
            const MibValue& value = found->second;
            netsnmp_variable_list* var =
                snmp_varlist_add_variable(&list, object.data(), object.size(), asn_type(value.type), nullptr, 0);
            if (var) set_value(var, value);
        }
        send_v2trap(list);
        snmp_free_varbind(list);
    }
}

int SnmpAgent::Engine::handle(netsnmp_mib_handler* handler, netsnmp_handler_registration*,
                              netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    auto* engine = static_cast<Engine*>(handler->myvoid);
    engine->refresh();
    const MibValues& values = engine->values;
    for (netsnmp_request_info* request = requests; request; request = request->next) {
        if (request->processed) continue;
        netsnmp_variable_list* var = request->requestvb;
        const MibOid asked(var->name, var->name + var->name_length);
        if (info->mode == MODE_GET) {
            const auto found = values.find(asked);
            if (found != values.end()) {
                set_value(var, found->second);
                continue;
            }
            // An object served, at an instance that is not: noSuchInstance; else noSuchObject.
            const MibOid object(asked.begin(), asked.end() - (asked.empty() ? 0 : 1));
            const auto near = values.lower_bound(object);
            const bool known = near != values.end() && near->first.size() == asked.size() &&
                               std::equal(object.begin(), object.end(), near->first.begin());
            netsnmp_set_request_error(info, request, known ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT);
        } else if (info->mode == MODE_GETNEXT) {
            const auto next = values.upper_bound(asked);
            if (next == values.end()) continue;  // past what is served here: the agent looks further
            snmp_set_var_objid(var, next->first.data(), next->first.size());
            set_value(var, next->second);
        } else {
            netsnmp_set_request_error(info, request, SNMP_ERR_NOTWRITABLE);
        }
    }
    return SNMP_ERR_NOERROR;
}

SnmpAgent::SnmpAgent(const LiveState& live, SnmpAgentConfig config) : live_(live), config_(std::move(config)) {}

SnmpAgent::~SnmpAgent() { stop(); }

bool SnmpAgent::start(std::string& error) {
    auto engine = std::make_unique<Engine>(live_, config_);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("--snmp-agentx: cannot make the agent's wake pipe: ") + std::strerror(errno);
        return false;
    }
    engine->wake_read = pipe_fds[0];
    engine->wake_write = pipe_fds[1];
    Engine* running = engine.get();
    engine->thread = std::thread([running] { running->run(); });
    engine_ = std::move(engine);
    return true;
}

void SnmpAgent::stop() { engine_.reset(); }

}  // namespace pelhost
