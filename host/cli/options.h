// The command line of pelmora-host: every option, subcommand and help text is defined once,
// in options.cpp, with CLI11.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtu/line_speed.h"

namespace pelhost {

enum class Command { poll, show, get, read, scan, signals, history, help, version, manual };

// A register write to make after the first completed cycle: 206 with one value, 210 with more.
struct WriteRequest {
    bool multiple = false;
    uint16_t address = 0;
    std::vector<uint16_t> values;
};

// What `read` asks the UPS for directly, without the plug-in.
enum class RegisterKind { input, holding, discrete };

struct ReadRequest {
    RegisterKind kind = RegisterKind::input;
    uint16_t address = 0;
    uint16_t count = 1;
};

// --history-keep: how far back the history reaches, and the same as text ("90s", "30d").
struct HistoryKeep {
    long long seconds;
    std::string text;
};

struct Options {
    Command command = Command::poll;

    // The line and the units on it.
    std::string port;  // empty: start the simulator on its own pseudo-terminal
    int baud = 9600;
    norv::Framing framing;  // 8N1 unless --framing says otherwise
    // Given on the command line: polling then opens the line so, not as the device asks.
    bool baud_given = false;
    bool framing_given = false;
    std::vector<int> units;  // empty: the settings' "unit", else 1
    std::vector<std::string> sim_args;
    int timeout_ms = 1000;
    int retries = 2;
    bool echo = false;
    bool dump = false;
    bool listen = false;  // send nothing: follow another master's exchanges on --port

    // The plug-in and its devices.
    std::string plugin;  // empty: found beside the program or at the installed path
    unsigned int device_id = 1;
    std::string settings_path;  // empty: {}
    int interval_ms = 1000;
    int status_s = 10;
    std::optional<double> deadline_s;  // unset: a default when the run has an end
    std::string plugin_log;            // the plug-in's log into this file, "-": standard error; empty: nowhere
    bool quiet = false;                // taken, and of no effect

    // poll
    std::optional<unsigned long> cycles;
    std::optional<WriteRequest> write;
    std::string history_path;  // also `history FILE`
    std::optional<HistoryKeep> history_keep;
    bool utf8 = false;
    std::string serve;                     // ADDR:PORT of the HTTP server; empty: none
    std::vector<std::string> allow_hosts;  // --allow-host: more names the server answers to
    bool print = false;                    // --print: documents to a terminal while serving too
    // --nut: a NUT server
    std::string nut;  // ADDR:PORT; empty: none
    std::string nut_name = "pelmora";
    long nut_runtime_low_s = 300;
    std::string nut_users;  // the upsd.users-form file; empty: nobody may LOGIN
    // --snmp-agentx: the UPS-MIB as an AgentX subagent of snmpd
    std::string snmp_agentx;       // the master's socket; empty: none
    std::optional<int> snmp_unit;  // none: the first unit polled

    // show
    bool watch = false;
    bool ascii = false;  // --ascii: the signals by their ASCII names
    // get
    std::vector<std::string> names;
    // read
    ReadRequest read;
    // history FILE [--render | --stats | --events | --csv [--from TIME] [--to TIME] [--signals NAME,...]]
    bool render = false;
    bool stats = false;
    bool csv = false;
    bool events = false;                  // --events: the events instead of the records
    std::optional<std::int64_t> from_ms;  // --from, milliseconds since the epoch
    std::optional<std::int64_t> to_ms;    // --to
    std::vector<std::string> csv_signals;

    // signals
    bool list_names = false;  // --names: ASCII_NAME<TAB>SIGNAL_NAME, not the reference

    std::string manual_path;  // the man page goes to this file
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is good
    std::string text;   // the help, version or manual text to print
};

ParseResult parse_options(int argc, const char* const* argv);

// The cycles a run asks for: --cycles, or one for show, get and a write; unset: no end.
std::optional<unsigned long> cycles_asked(const Options& options);

}  // namespace pelhost
