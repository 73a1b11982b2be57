/*
 * Turns the command line into an Options, a text to print, or a one-line error. parse_options
 * builds a CLI11 app whose option callbacks write straight into one Options, shared by the program
 * itself and its subcommands; the add_*_options functions register the same families of options on
 * several of them. A callback that dislikes its text throws through refuse, and the catch clauses
 * around app.parse turn that, like the library's own errors, into the result. Rules that involve
 * several options are checked only after the parse, when each value is known. The man page is
 * drawn from those same definitions, so help and manual follow a change made here, apart from the
 * passages written out by hand.
 */
#include "host/cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "host/cli/config_file.h"
#include "host/cli/direct/scan_command.h"
#include "host/cli/history/csv_text.h"
#include "host/line/port/tcp_port.h"
#include "rtu/line_speed.h"

namespace pelhost {

namespace {

// Decimal, or hexadecimal after "0x".
bool parse_number(const std::string& text, long long low, long long high, long long& out) {
    // More than two characters are asked for, so a bare "0x" counts as decimal: the digit 0 is
    // read, the x is left over, and the text is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // std::from_chars takes no 0x prefix, even in base 16, so the prefix is stepped over here.
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    long long value = 0;
    // from_chars skips no blanks and takes no plus sign. It stops at the first character that is
    // no digit, so "12abc" leaves ptr short of end and is refused; a number too big for long long
    // comes back as an error in ec.
    const auto [ptr, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (begin == end || ec != std::errc() || ptr != end || value < low || value > high) return false;
    // Written only on success: after a refusal the caller's variable still holds what it held
    // before.
    out = value;
    return true;
}

// Throws rather than returns, so callers may use the checked value on the next line. Inside an
// option's callback the exception passes through app.parse to the ParseError clause in
// parse_options, where the text becomes result.error. The text should therefore read as a sentence
// beginning with the option's name.
[[noreturn]] void refuse(const std::string& option, const std::string& why) {
    throw CLI::ValidationError(option + " " + why);
}

// parse_number with a message: it returns only a value within the bounds, so callers can narrow
// the result to a type that holds the range without losing anything.
long long whole(const std::string& option, const std::string& text, long long low, long long high) {
    long long value = 0;
    if (!parse_number(text, low, high, value))
        refuse(option, "needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", got \"" +
                           text + "\"");
    return value;
}

// A number and s, m, h or d: "90s", "12h", "30d"; up to a hundred years.
HistoryKeep parse_keep(const std::string& text) {
    // 3,153,600,000 seconds, more than a 32-bit integer holds, hence the LL on the first factor.
    constexpr long long kMostSeconds = 36500LL * 86400;
    const auto refused = [&] {
        refuse("--history-keep",
               "needs a number and s, m, h or d (90s, 12h, 30d), at most 36500d, got \"" + text + "\"");
    };
    // One digit and the unit letter are the least that can be right; the test also keeps
    // text.back() from being asked of an empty string.
    if (text.size() < 2) refused();
    // The zero never reaches the division further down: a letter other than the four leaves
    // through refused(), which throws.
    long long unit_seconds = 0;
    switch (text.back()) {
    case 's': unit_seconds = 1; break;
    case 'm': unit_seconds = 60; break;
    case 'h': unit_seconds = 3600; break;
    case 'd': unit_seconds = 86400; break;
    default: refused();
    }
    // What remains after the unit letter must be digits from end to end, so "1.5h" and "1h30m" are
    // refused.
    const std::string digits = text.substr(0, text.size() - 1);
    long long count = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // The emptiness test comes before front(), which needs a character. The upper bound is
    // compared by dividing the limit instead of multiplying the count, so a huge count cannot
    // overflow: for h the most is 3153600000 / 3600 = 876000.
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front())) || ec != std::errc() ||
        ptr != digits.data() + digits.size() || count < 1 || count > kMostSeconds / unit_seconds)
        refused();
    // The text is rebuilt from the number, not copied, so leading zeros go: "007d" gives 604800
    // seconds and "7d".
    return {count * unit_seconds, std::to_string(count) + text.back()};
}

// An option holding a whole number in [low, high], stored through `store`.
CLI::Option* number_option(CLI::App& app, const std::string& name, const std::string& help, const char* type,
                           long long low, long long high, const std::function<void(long long)>& store) {
    // The callback runs later, during app.parse, when this function has long returned; it
    // therefore holds copies of the name, the bounds and `store`. What `store` itself refers to,
    // the caller's Options, must live until the parse is over. The option is returned so that the
    // caller can chain needs() to it.
    return app
        .add_option_function<std::string>(
            name, [=](const std::string& text) { store(whole(name, text, low, high)); }, help)
        ->type_name(type);
}

// ADDR=VALUE or ADDR=V1,V2,...: register numbers and values are 16-bit.
WriteRequest parse_write(const std::string& option, const std::string& text, bool multiple) {
    const std::string shape = multiple ? "ADDR=V1,V2,..." : "ADDR=VALUE";
    const auto eq = text.find('=');
    long long number = 0;
    // Without a "=" the first test ends the condition, so substr never sees npos as a length.
    // `number` is used again for the values below; the address is taken from it before that.
    if (eq == std::string::npos || !parse_number(text.substr(0, eq), 0, 0xFFFF, number))
        refuse(option, "needs " + shape + " with an address from 0 to 65535, got \"" + text + "\"");
    WriteRequest write;
    write.multiple = multiple;
    write.address = static_cast<uint16_t>(number);
    std::size_t from = eq + 1;
    // Walks from comma to comma: "210=1,0x2,3" gives address 210 and the values 1, 2 and 3. A
    // doubled or trailing comma yields an empty item, which parse_number refuses, so the list is
    // never empty when the loop ends.
    for (;;) {
        const auto comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!parse_number(item, 0, 0xFFFF, number))
            refuse(option, "needs " + shape + " with values from 0 to 65535, got \"" + text + "\"");
        write.values.push_back(static_cast<uint16_t>(number));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // Tested after the whole list is read, so "206=1,2" is told about --write-registers instead of
    // being called a malformed value.
    if (!multiple && write.values.size() != 1) refuse(option, "takes one value (use --write-registers for more)");
    // The Modbus standard lets one write request carry no more than 123 registers.
    if (write.values.size() > 123) refuse(option, "takes at most 123 values");
    return write;
}

// Reads "1,2,3" into a list in the order given. That order counts, as the first unit is the one
// --snmp-unit defaults to and device ids are handed out from it, by the help texts below.
std::vector<int> parse_units(const std::string& text) {
    std::vector<int> units;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // Modbus keeps 0 for broadcasts and gives units the addresses 1 to 247. An empty item, as
        // in "1,,2", is refused here too.
        const int unit = static_cast<int>(whole("--unit", item, 1, 247));
        // Compares the numbers, not their spelling, so "1,0x1" also counts as the same unit twice.
        for (int seen : units)
            if (seen == unit) refuse("--unit", "names unit " + item + " twice");
        units.push_back(unit);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return units;
}

// The line and the units on it: every command that talks to the UPS.
void add_line_options(CLI::App& app, Options& o) {
    app.add_option("--port", o.port,
                   "serial device or pseudo-terminal of the UPS, or tcp://HOST:PORT for a serial device server in "
                   "raw TCP mode (RTU frames over TCP); without it the simulator pelmora-upssim beside this program "
                   "is started on a pseudo-terminal of its own")
        ->type_name("PATH");
    // Goes through a callback, not a plain int option, so that the text can be checked against the
    // speeds termios knows.
    app.add_option_function<std::string>(
           "--baud",
           [&o](const std::string& text) {
               long long baud = 0;
               // The wide range only makes sure the number fits an int before it is looked up; B0
               // from the lookup is taken to mean that there is no such speed.
               if (!parse_number(text, 1, 4000000, baud) || norv::termios_speed(static_cast<int>(baud)) == B0)
                   refuse("--baud",
                          "needs a standard line speed from 1200 to 230400 (9600, 19200, ...), got \"" + text + "\"");
               o.baud = static_cast<int>(baud);
               // Tells a speed the user named from a default of the same value, which `baud` alone
               // could not.
               o.baud_given = true;
           },
           "line speed (default: the device's own, 9600 Bd)")
        ->type_name("N");
    app.add_option_function<std::string>(
           "--framing",
           [&o](const std::string& text) {
               const auto framing = norv::parse_framing(text);
               // refuse does not return, so the dereference on the next line has a value to read.
               if (!framing) refuse("--framing", "needs 8N1, 8E1, 8O1 or 8N2, got \"" + text + "\"");
               o.framing = *framing;
               o.framing_given = true;
           },
           "character framing, 8N1, 8E1, 8O1 or 8N2 (default: the device's own, 8N1): the character time the line is "
           "paced by, "
           "the serial device's parity and stop bits, and the built-in simulator's framing")
        ->type_name("F");
    // The callback assigns the whole list, so a later --unit replaces an earlier one instead of
    // adding to it.
    app.add_option_function<std::string>(
           "--unit", [&o](const std::string& text) { o.units = parse_units(text); },
           "Modbus unit address 1..247, or several on one line: 1,2,3 (default: the settings' \"unit\", else 1)")
        ->type_name("N[,N...]");
    // Each --sim-arg takes one value and no more. Without allow_extra_args(false) an option
    // filling a list would go on to swallow the words after it, a command's name among them.
    app.add_option("--sim-arg", o.sim_args,
                   "pass ARG to the built-in simulator (repeatable), e.g. --sim-arg=--drop-every=3")
        ->type_name("ARG")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // For the scan command this value is replaced by a shorter one unless --timeout was given; see
    // the end of parse_options.
    number_option(app, "--timeout", "wait for an answer (default 1000)", "MS", 1, 600000,
                  [&o](long long v) { o.timeout_ms = static_cast<int>(v); });
    // Counts the tries after the first: with 1000 ms and 2 retries a silent unit costs 3 x 1000 ms
    // before the request is given up. A scan resets this one as well when it was not given.
    number_option(app, "--retries",
                  "resend a request after a timeout or a refused answer, never after a Modbus exception (default 2)",
                  "N", 0, 100, [&o](long long v) { o.retries = static_cast<int>(v); });
    app.add_flag("--echo", o.echo, "drop our own requests read back (two-wire RS-485 adapter)");
    app.add_flag("--dump", o.dump,
                 "print every frame sent and received in hex on standard error, and what became of it");
}

// The plug-in and its device: every command that polls through it.
void add_device_options(CLI::App& app, Options& o) {
    // Registered for the program itself, show and get. read and scan do without the plug-in and do
    // not have these options, so one placed before their names is refused after the parse.
    app.add_option("--plugin", o.plugin,
                   "plug-in to load (default: ../lib/pelmora.so beside this program, then the installed one)")
        ->type_name("PATH");
    // The upper bound is the largest signed 32-bit number, which the cast to unsigned int keeps as
    // it is.
    number_option(app, "--device-id", "device id handed to the device (default 1; the next units get the next ids)",
                  "N", 0, 0x7FFFFFFF, [&o](long long v) { o.device_id = static_cast<unsigned int>(v); });
    app.add_option("--settings", o.settings_path, "device settings, a JSON object (default {})")->type_name("FILE");
    // Zero is let through on purpose: it means no pause between cycles, not an unset value.
    number_option(app, "--interval", "poll tick (default 1000; 0 polls cycle after cycle)", "MS", 0, 3600000,
                  [&o](long long v) { o.interval_ms = static_cast<int>(v); });
    number_option(app, "--status", "status line every S seconds, 0 = only at exit (default 10)", "S", 0, 86400,
                  [&o](long long v) { o.status_s = static_cast<int>(v); });
    // Whole seconds up to 365 days (365 x 86400 = 31536000), although the field is a double.
    number_option(app, "--deadline",
                  "give up after S seconds with exit status 3 unless every asked cycle completed (default when the "
                  "run has an end: 10 s plus, per cycle, the interval, four timeouts and the line time); a unit "
                  "that never answered ends the run sooner, once its first request has had every try",
                  "S", 1, 31536000, [&o](long long v) { o.deadline_s = static_cast<double>(v); });
    app.add_flag("--listen", o.listen,
                 "send nothing: follow another master's requests and the UPS's answers on --port (a receive-only "
                 "adapter on the pair) and take, for each request the device would send, the answer the bus carried; "
                 "--timeout times (--retries + 1) of silence is said");
    app.add_option("--plugin-log", o.plugin_log,
                   "the plug-in's own log lines (rvSize is ..., DeviceIoControl 801, ...), off by default: appended "
                   "to FILE, or with - written to standard error")
        ->type_name("FILE");
    // What the plug-in's log once needed to be silenced; it is silent now unless asked for.
    app.add_flag("--quiet", o.quiet, "no effect: the plug-in's log is off unless --plugin-log asks for it")->group("");
}

// Polling's, and show's: what --watch sees stays, and the last outage comes from the file.
void add_history_options(CLI::App& app, Options& o) {
    // The option is kept in a variable for the needs() below, which makes the parse fail when
    // --history-keep comes without --history.
    auto* history =
        app.add_option("--history", o.history_path,
                       "store every record the device saves, and the events worked out from them (supply changes, "
                       "alarms raised and cleared, the link lost and back), in this SQLite database")
            ->type_name("FILE");
    app.add_option_function<std::string>(
           "--history-keep", [&o](const std::string& text) { o.history_keep = parse_keep(text); },
           "with --history: keep the records and events of this span back from the newest, a number and s, m, h or "
           "d (90s, 12h, 30d); older ones are deleted as polling goes on, in small batches that never hold up "
           "polling or a reader. Without it nothing is deleted")
        ->type_name("DURATION")
        ->needs(history);
}

// --nut and its companions: the units as a NUT server for upsc, upsmon and Home Assistant.
void add_nut_options(CLI::App& app, Options& o) {
    // Kept for the needs(nut) of its companions: given without --nut, each of them fails the parse
    // instead of being ignored silently. The address is stored as text and not examined here.
    auto* nut = app.add_option("--nut", o.nut,
                               "serve the units to NUT's clients (upsc, upsmon, upslog, Home Assistant) as upsd does, "
                               "at ADDR:PORT (a bare PORT or :PORT binds loopback only; NUT's port is 3493), "
                               "read-only")
                    ->type_name("ADDR:PORT");
    app.add_option_function<std::string>(
           "--nut-name",
           [&o](const std::string& text) {
               // The emptiness test is needed, since all_of is true for an empty text.
               const bool good =
                   !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
                       // The cast matters: a char may be negative, as in UTF-8 text, and
                       // std::isalnum is undefined for negative values other than EOF.
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
                   });
               if (!good)
                   refuse("--nut-name",
                          "needs a name of letters, digits, '-', '_' and '.', at most 64, got \"" + text + "\"");
               o.nut_name = text;
           },
           "with --nut: the UPS's name, as in upsc NAME@HOST (default pelmora); with several units NAME-N for unit N")
        ->type_name("NAME")
        ->needs(nut);
    number_option(app, "--nut-runtime-low",
                  "with --nut: below this battery runtime the status says LB (low battery), as it does when the UPS "
                  "raises its own battery-low alarm (default 300)",
                  "S", 0, 86400, [&o](long long v) { o.nut_runtime_low_s = static_cast<long>(v); })
        ->needs(nut);
    // Only the path is taken down here; neither the file nor its permissions are looked at during
    // the parse.
    app.add_option("--nut-users", o.nut_users,
                   "with --nut: who may LOGIN (upsmon), and set FSD, in the form of NUT's upsd.users ([NAME], "
                   "password = ..., upsmon primary|secondary, actions = FSD); refused unless only its owner may read "
                   "it (chmod 600). Without it anyone may LIST and GET, and LOGIN is denied")
        ->type_name("FILE")
        ->needs(nut);
}

// The SNMP options. The socket's form is checked here but nothing is opened, which fits a daemon
// that may start later than this program.
void add_snmp_options(CLI::App& app, Options& o) {
    auto* snmp =
        app.add_option_function<std::string>(
               "--snmp-agentx",
               [&o](const std::string& text) {
                   // unix:/PATH or /PATH, or tcp:HOST:PORT: snmpd's agentXSocket.
                   bool good = text.rfind("unix:/", 0) == 0 || text.rfind('/', 0) == 0;
                   // rfind with position 0 is a test for a prefix: it can match only at the very
                   // start.
                   if (text.rfind("tcp:", 0) == 0) {
                       // The last colon is the one before the port, so a host may contain colons
                       // itself. It is always found, because the prefix has one.
                       const auto colon = text.rfind(':');
                       long long port = 0;
                       // The prefix's own colon is at index 3, so a host of at least one character
                       // puts the last colon at 5 or later. "tcp:localhost:705" has it at 13 and
                       // passes; "tcp:705" (3) and "tcp::705" (4) are refused.
                       good = colon > 4 && parse_number(text.substr(colon + 1), 1, 65535, port);
                   }
                   if (!good)
                       refuse(
                           "--snmp-agentx",
                           "needs unix:/PATH, /PATH or tcp:HOST:PORT, as snmpd's agentXSocket, got \"" + text + "\"");
                   o.snmp_agentx = text;
               },
               "serve a unit as SNMP's UPS-MIB (RFC 1628, .1.3.6.1.2.1.33) through the system's snmpd, as an "
               "AgentX subagent of it at SOCKET (snmpd's agentXSocket: unix:/PATH or tcp:HOST:PORT; snmpd needs "
               "\"master agentx\"), read-only; the UPS-MIB's traps go out through snmpd's trap sinks. snmpd may "
               "start later or restart: the subagent connects when it can")
            ->type_name("SOCKET");
    // The bounds are those of a Modbus unit address, as for --unit.
    number_option(app, "--snmp-unit", "with --snmp-agentx: the unit served, one of --unit's (default the first)", "N",
                  1, 247, [&o](long long v) { o.snmp_unit = static_cast<int>(v); })
        ->needs(snmp);
}

// The options of plain polling, registered for the program itself and for no subcommand. show
// shares only the history ones, so "--cycles 3 show" is refused after the parse.
void add_poll_options(CLI::App& app, Options& o) {
    number_option(app, "--cycles", "stop after N completed cycles (per unit)", "N", 1, 1000000000,
                  [&o](long long v) { o.cycles = static_cast<unsigned long>(v); });
    // Both write options fill the same field, o.write, which is why the second excludes this one:
    // otherwise whichever came last would silently win.
    auto* one = app.add_option_function<std::string>(
                       "--write-register",
                       [&o](const std::string& text) { o.write = parse_write("--write-register", text, false); },
                       "after the first cycle write one register (206), report the result and exit: 0 when the "
                       "UPS confirmed the write, 1 when not")
                    ->type_name("ADDR=VALUE");
    app.add_option_function<std::string>(
           "--write-registers",
           [&o](const std::string& text) { o.write = parse_write("--write-registers", text, true); },
           "the same for several registers (210)")
        ->type_name("ADDR=V1,V2,...")
        ->excludes(one);
    add_history_options(app, o);
    app.add_flag("--utf8", o.utf8, "print the Chinese names as UTF-8 text instead of \\uXXXX escapes");
    // Kept for --print and --allow-host, which mean nothing without a server and fail the parse
    // when given alone.
    auto* serve =
        app.add_option("--serve", o.serve,
                       "serve a live page, its JSON and Prometheus /metrics over HTTP at ADDR:PORT (a bare PORT or "
                       ":PORT binds loopback only), read-only")
            ->type_name("ADDR:PORT");
    app.add_flag("--print", o.print,
                 "with --serve: print the documents on a terminal too (held back there by default; a pipe or a "
                 "file always gets them)")
        ->needs(serve);
    app.add_option("--allow-host", o.allow_hosts,
                   "with --serve: a further name the page may be asked for by (a name this machine has in DNS, "
                   "an SSH tunnel's); repeatable")
        ->type_name("NAME")
        ->needs(serve);
    add_nut_options(app, o);
    add_snmp_options(app, o);
}

// CLI11's words for what went wrong, in ours.
std::string error_text(const CLI::Error& e, const std::string& program) {
    // The cases below recognise the library's errors by type and partly by wording. A CLI11
    // release that words them differently does not break anything: the text then falls through to
    // the last line as it is.
    std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // "The following arguments were not expected: 2 --cycles"
        const auto colon = what.find(": ");
        // Splits the list after the colon into words, or the whole message if it has no colon.
        std::istringstream items(colon == std::string::npos ? what : what.substr(colon + 2));
        std::string first, option;
        for (std::string item; items >> item;) {
            // With "2 --cycles" `first` is "2" and `option` is "--cycles". The option is named in
            // preference, as the 2 is most likely just its value; with no dash in sight the first
            // word is reported.
            if (first.empty()) first = item;
            if (option.empty() && item.rfind('-', 0) == 0) option = item;
        }
        return option.empty() ? "unexpected argument \"" + first + "\"" : "unknown option \"" + option + "\"";
    }
    // "--timeout: 1 required MS missing", "Expected exactly 1 argument to --timeout, got 0"
    if (what.rfind("--", 0) == 0 && what.find(" required ") != std::string::npos &&
        what.find(" missing") != std::string::npos)
        return what.substr(0, what.find(':')) + " needs a value";
    // The wording that puts the option last: "Expected exactly 1 argument to --timeout, got 0".
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        const auto to = what.find(" to --");
        if (to != std::string::npos) {
            // Adding 4 steps over " to ", leaving "--timeout, got 0"; cut at the comma this
            // becomes "--timeout needs a value".
            const std::string rest = what.substr(to + 4);
            return rest.substr(0, rest.find(',')) + " needs a value";
        }
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) && what.find("subcommand") != std::string::npos)
        return what + " (" + program + " --help lists them)";
    // What is left goes out in the library's words, or in those of refuse, which name the option
    // already.
    return what;
}

// What a command's exit status says, for its help and the man page.
struct ExitMeaning {
    // Text, not a number, because of entries such as "128+N".
    const char* status;
    const char* meaning;
};

// Polling: the poll itself, show and get (see exit_status.h).
const std::vector<ExitMeaning> kPollExits = {
    {"0",
     "every asked cycle completed (or the reader of the documents went away); a run with no end (no --cycles, "
     "show --watch) stopped by a signal once every unit completed a cycle"},
    {"1", "a write not confirmed; the history store, the line or the simulator failed"},
    {"2", "bad use: options, port, plug-in, settings, history file, signal names"},
    {"3",
     "the deadline passed before every asked cycle completed, or a unit that never answered had every try of its "
     "first request"},
    {"128+N", "stopped by signal N before every asked cycle completed (130 for Ctrl-C)"},
};
// There is no 3 here: read has no --deadline, which comes with the device options.
const std::vector<ExitMeaning> kReadExits = {
    {"0", "the UPS answered"},
    {"1", "the UPS refused the request (a Modbus exception), gave no valid answer, or the line failed"},
    {"2", "bad use: options, port"},
    {"128+N", "stopped by signal N (130 for Ctrl-C)"},
};
// Status 3 means something else than in polling: no unit was found, not that time ran out.
const std::vector<ExitMeaning> kScanExits = {
    {"0", "a unit answered"},
    {"1", "the line failed"},
    {"2", "bad use: options, port"},
    {"3", "nothing answered at any speed and framing tried"},
    {"128+N", "stopped by signal N (130 for Ctrl-C)"},
};
const std::vector<ExitMeaning> kHistoryExits = {
    {"0", "listed (also when the reader stops early, as after | head)"},
    {"1", "a record could not be rendered, the file not read to its end, or the listing not written"},
    {"2", "bad use: no history database, the plug-in"},
};
const std::vector<ExitMeaning> kSignalsExits = {
    {"0", "written (also when the reader stops early)"},
    {"1", "pelmora-signals could not be run, or the names not written"},
    {"2", "--names: the plug-in gives no document"},
};

// Where each command's output goes, first in its help's footer.
const char* const kPollOutput =
    "Documents go to standard output, one line of compact JSON per completed cycle (with several units: "
    "{\"unit\":N,\"document\":...}); while serving (--serve) they are held back from a terminal unless --print "
    "asks for them. The status line, hints, --dump and the plug-in's log (--plugin-log -) go to standard error, and "
    "so does each event as it happens, \"unit 1: on battery at 2026-12-17T14:01:09+08:00\": the supply changing (on "
    "mains, on battery, on bypass, off), an alarm raised or cleared (the same alarm of the unit and its modules "
    "once, with its sources), the link lost or back.";
// The link's state, as every view shows it.
const char* const kLinkRule =
    "The link to a unit is lost at once when the line goes (a serial device that vanished, a connection closed or "
    "refused) or when a request has had all its tries unanswered (--timeout times --retries + 1), and back at its "
    "next answer; a unit that completes no cycle for 60 s is lost too. The status line, show, the live page, "
    "/api/status and /metrics (pelmora_up) all say the same; values read before the loss are shown stale.";
const char* const kShowOutput =
    "The table goes to standard output, redrawn every cycle with --watch; the status line, hints, events, --dump "
    "and the plug-in's log (--plugin-log -) go to standard error. Under the headline, the last outage (the time on "
    "battery) while it lasts and for 24 hours after it ended: seen in this run, or with --history in the file.";
// Tabs are spelled <TAB> in these texts because wrapped() splits at white space and would turn a
// real tab into a blank or a line break.
const char* const kGetOutput =
    "One NAME<TAB>VALUE<TAB>UNIT line for each named signal goes to standard output (UNIT empty for texts and "
    "numbers of no unit; with several units ADDRESS<TAB>NAME<TAB>VALUE<TAB>UNIT); the status line, hints, --dump and "
    "the plug-in's log (--plugin-log -) go to standard error. A name "
    "that picks no signal, or several, is refused before anything is polled.";
const char* const kReadOutput =
    "One ADDRESS<TAB>VALUE<TAB>HEX line per register (discrete inputs: ADDRESS<TAB>0 or 1) goes to standard "
    "output; what went wrong and --dump go to standard error.";
// The default of 50 is written out by hand; the value used is kScanWaitMs, so a change to one
// needs the other.
const char* const kScanOutput =
    "One line per unit that answers goes to standard output, \"unit 17 at 19200 Bd 8E1\"; each speed and framing "
    "left at a sign that it is not the line's, what went wrong and --dump go to standard error. Of the line "
    "options, --unit limits the addresses asked, --baud and --framing the settings tried, and --timeout is the "
    "wait for each address (default 50); each address is asked once, --retries times more when silent.";
const char* const kHistoryOutput =
    "The listing, with --render one JSON line per record, with --stats one NAME VALUE line for each of records, "
    "first, last, size and keep, with --csv the table, or with --events one line an event, goes to standard output; "
    "messages go to standard error.";
const char* const kSignalsOutput =
    "The signal reference goes to standard output as Markdown: every signal's name, its register or input and "
    "bit, its kind, its texts or divisor; with --names the ASCII names, each built from its signal name's parts: "
    "the group (status, alarm, system, parallel, run, module1, ...), a module's side (rectifier, inverter), the "
    "UPS's side (input, output, bypass, battery, ambient), the phase (l1, l2, l3), then the rest's words joined "
    "by _ (input.l1.voltage, alarm.battery.voltage_low, module1.rectifier.temperature).";

// The width for the footers' text. In the list of exit statuses the first 9 columns are taken by
// the status, which leaves 95 - 9 = 86 for its meaning.
constexpr std::size_t kFooterWidth = 95;

// Words filled into lines no wider than `width`.
std::string wrapped(const std::string& text, std::size_t width) {
    // Reading word by word folds runs of blanks and line breaks into single blanks, so a text
    // cannot bring line breaks of its own.
    std::istringstream words(text);
    std::string out, line;
    for (std::string word; words >> word;) {
        // The 1 is the blank before the word. At a width of 10, "one two" (7) with "three" would
        // make 13, so "three" starts a new line. A word longer than the width is never cut; it
        // gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line is added without a line break, so callers put in their own.
    return out + line;
}

// "Exit status:" and one entry a status, its meaning in a column of its own.
std::string exit_text(const std::vector<ExitMeaning>& exits) {
    // Two blanks, up to five characters of status ("128+N") and two blanks more. resize below
    // would cut a status that is longer than seven characters, so a longer one needs a wider
    // column.
    constexpr std::size_t kColumn = 9;
    std::string text = "Exit status:";
    for (const ExitMeaning& exit : exits) {
        std::string lead = "  " + std::string(exit.status);
        lead.resize(kColumn, ' ');
        std::istringstream lines(wrapped(exit.meaning, kFooterWidth - kColumn));
        // The status stands before the first line of its meaning only: after each line the loop's
        // last clause fills `lead` with blanks, which indents the following lines to the same
        // column.
        for (std::string line; std::getline(lines, line); lead.assign(kColumn, ' ')) text += "\n" + lead + line;
    }
    return text;
}

// The text under a command's --help: where output goes, then `more` if it is not null, then the
// exit statuses, with an empty line between the parts.
std::string footer(const char* output, const std::vector<ExitMeaning>& exits, const char* more = nullptr) {
    return "\n" + wrapped(output, kFooterWidth) + "\n\n" + (more ? wrapped(more, kFooterWidth) + "\n\n" : "") +
           exit_text(exits);
}

// ---- The man page ------------------------------------------------------------------------

// Text for roff within a line: backslashes escaped, dashes that start a word (options) as \-,
// and every character beyond ASCII as \[uXXXX], so the page needs no input encoding.
std::string escaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // Taken from the original text, not from `out`, whose last character may belong to an
            // escape. The start of the text counts as following a blank, so "--nut-name" becomes
            // \-\-nut-name: the second dash follows a dash, the third a letter.
            const char before = i == 0 ? ' ' : text[i - 1];
            if (c == '\\')
                out += "\\e";
            else if (c == '-' && (before == ' ' || before == '-' || before == '(' || before == '[' || before == '\n'))
                out += "\\-";
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // UTF-8: the lead byte says how many continuation bytes follow.
        const std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        // The mask keeps the lead byte's payload: 5 bits when one byte follows, 4 for two, 3 for
        // three. The bytes E8 BE 93 run through 8, then 23E, then 8F93, all hexadecimal, and come
        // out as \[u8F93].
        unsigned long code = c & (0x3Fu >> extra);
        // The second condition stops at the end of the text, so a character cut short there does
        // not cause a read past it.
        for (std::size_t k = 1; k <= extra && i + k < text.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        // Room enough: the code has at most 21 bits, so six hexadecimal digits, which with \[u,
        // the bracket and the closing zero make 11 bytes.
        char name[16];
        std::snprintf(name, sizeof name, "\\[u%04lX]", code);
        out += name;
        i += extra + 1;
    }
    return out;
}

// Text for roff as lines of their own: none may start with a control character.
std::string roff_text(const std::string& text) {
    std::string lines;
    // Escaping comes first; done afterwards, it would turn the backslash of the \& added below
    // into a printed one.
    std::istringstream in(escaped(text));
    for (std::string line; std::getline(in, line);) {
        // A line starting with a dot or an apostrophe would be taken as a roff request and vanish
        // from the page. \& prints nothing but moves the character away from the start.
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
        // Each line ends with a line break, the last included, so a macro such as .PP can be
        // appended directly and still start its line.
        lines += line + "\n";
    }
    return lines;
}

// Takes plain text and escapes it here, so text that is escaped already must not be passed in. No
// line break is added; the font returns to roman at the end.
std::string bold(const std::string& text) { return "\\fB" + escaped(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + escaped(text) + "\\fR"; }

// An option with an empty group is hidden from --help, and so from the page too. --help is left
// out because each app brings its own; the page describes it once, under Others.
bool listed_in_manual(const CLI::Option& option) {
    return !option.get_group().empty() && option.get_name() != "--help";
}

// An option as a tagged paragraph: its name, its value's form and what it does.
std::string option_entry(const CLI::Option& option) {
    // Positional arguments are placeholders for what the user types and are set in italics;
    // options are typed as they stand and are bold.
    std::string tag = option.get_positional() ? italic(option.get_name()) : bold(option.get_name());
    const std::string type = option.get_type_name();
    // A flag expects no items, so it is shown without a type.
    if (!option.get_positional() && option.get_items_expected_max() > 0 && !type.empty()) tag += " " + italic(type);
    // roff's .TP takes the next line as the tag and what follows as the indented body, so the tag
    // must stay on one line.
    return ".TP\n" + tag + "\n" + roff_text(option.get_description());
}

// The man page's counterpart of exit_text, from the same tables; roff does the filling, so nothing
// is wrapped here.
std::string exit_list(const std::vector<ExitMeaning>& exits) {
    std::string text;
    for (const ExitMeaning& exit : exits) text += ".TP\n" + bold(exit.status) + "\n" + roff_text(exit.meaning);
    return text;
}

// The options shared by several commands, each family as its add_*_options defines it.
struct OptionFamily {
    const char* title;  // its subsection under OPTIONS
    const char* name;   // how a command's entry names it
    // Not owned: the app must outlive the page's making. In parse_options these are local apps
    // that exist only to hold one family each.
    const CLI::App* options;
};

bool has_option(const CLI::App& app, const std::string& name) { return app.get_option_no_throw(name) != nullptr; }

// One command: what it does, where its output goes, its own arguments and options, and which
// families of options it takes.
std::string command_section(const CLI::App& command, const char* output, const std::vector<OptionFamily>& families) {
    std::string text =
        ".SS " + command.get_name() + "\n" + roff_text(command.get_description()) + ".PP\n" + roff_text(output);
    // A family counts as taken only when the command has all its listed options. show takes the
    // line and device families this way, but not polling, so its --history is printed as an option
    // of its own.
    std::vector<const OptionFamily*> taken;
    for (const OptionFamily& family : families) {
        // Kept in a variable because get_options returns a new vector at each call, and begin and
        // end must come from the same one.
        const auto of_family = family.options->get_options();
        if (std::all_of(of_family.begin(), of_family.end(), [&](const CLI::Option* option) {
                return !listed_in_manual(*option) || has_option(command, option->get_name());
            }))
            taken.push_back(&family);
    }
    // Its own: those of no family it takes whole (history's --utf8 is the polling one's too).
    for (const CLI::Option* option : command.get_options())
        if (listed_in_manual(*option) && std::none_of(taken.begin(), taken.end(), [&](const OptionFamily* family) {
                return has_option(*family->options, option->get_name());
            }))
            text += option_entry(*option);
    // For show this reads "It takes the line options and the device options (see OPTIONS)."
    for (std::size_t i = 0; i < taken.size(); ++i)
        text += std::string(i == 0 ? ".PP\nIt takes the " : " and the ") + taken[i]->name;
    if (!taken.empty()) text += " (see OPTIONS).\n";
    return text;
}

// Pairs a command with the same output text its --help footer shows; `app` is not owned.
struct ManualCommand {
    const CLI::App* app;
    const char* output;
};

// The manual page, from the same definitions as --help.
std::string manual_page(const CLI::App& app, const std::vector<ManualCommand>& commands,
                        const std::vector<OptionFamily>& families) {
    // Not justified, not hyphenated: options and paths stay whole.
    std::string page = ".TH PELMORA-HOST 1 \"\" \"pelmora-host " PELMORA_VERSION "\" \"User Commands\"\n.nh\n.ad l\n";
    page += ".SH NAME\npelmora-host \\- poll a modular UPS over Modbus RTU through the pelmora.so plug-in\n";

    page += ".SH SYNOPSIS\n";
    // These lines are roff already and go in unescaped. Unlike the sections further down they do
    // not follow from the option definitions, so a new command or a changed argument has to be
    // entered here by hand.
    const char* const synopsis[] = {
        "\\fBpelmora-host\\fR [\\fIOPTIONS\\fR]",
        "\\fBpelmora-host show\\fR [\\fB\\-\\-watch\\fR] [\\fB\\-\\-ascii\\fR] [\\fIOPTIONS\\fR]",
        "\\fBpelmora-host get\\fR [\\fIOPTIONS\\fR] \\fINAME\\fR...",
        "\\fBpelmora-host read\\fR [\\fIOPTIONS\\fR] \\fIKIND\\fR \\fIADDRESS\\fR [\\fICOUNT\\fR]",
        "\\fBpelmora-host scan\\fR [\\fIOPTIONS\\fR]",
        "\\fBpelmora-host history\\fR [\\fB\\-\\-render\\fR] [\\fB\\-\\-utf8\\fR] \\fIFILE\\fR",
        "\\fBpelmora-host history\\fR \\fB\\-\\-events\\fR \\fIFILE\\fR",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, in two pieces
        "\\fBpelmora-host history\\fR \\fB\\-\\-csv\\fR [\\fB\\-\\-from\\fR \\fITIME\\fR] [\\fB\\-\\-to\\fR "
        "\\fITIME\\fR] [\\fB\\-\\-signals\\fR \\fINAME\\fR,...] \\fIFILE\\fR",
        "\\fBpelmora-host signals\\fR [\\fB\\-\\-names\\fR]",
    };
    for (const char* line : synopsis) page += std::string(line) + "\n.br\n";

    // Polling without a command has no section under COMMANDS, so its output and the rule for the
    // link are told here.
    page += ".SH DESCRIPTION\n" + roff_text(app.get_description()) + ".PP\n" +
            roff_text(
                "Without --port it starts the simulator pelmora-upssim on a pseudo-terminal of its own, so "
                "every command runs with no UPS at hand.") +
            ".PP\n" + roff_text(kPollOutput) + ".PP\n" + roff_text(kLinkRule);

    page += ".SH COMMANDS\n";
    for (const ManualCommand& command : commands) page += command_section(*command.app, command.output, families);

    page += ".SH OPTIONS\n";
    for (const OptionFamily& family : families) {
        page += ".SS \"" + std::string(family.title) + "\"\n";
        for (const CLI::Option* option : family.options->get_options())
            if (listed_in_manual(*option)) page += option_entry(*option);
    }
    // --help is written out since listed_in_manual skips it. --config and --version belong to no
    // family and are fetched by name; get_option throws if such a name is not defined.
    page += ".SS Others\n.TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n" +
            roff_text("print the options of the program, or of a command when given after its name, and exit") +
            option_entry(*app.get_option("--config")) + option_entry(*app.get_option("--version"));

    // The first list holds for polling, show and get alike; only the commands whose statuses
    // differ get a list of their own below.
    page += ".SH \"EXIT STATUS\"\n" + exit_list(kPollExits);
    const std::pair<const char*, const std::vector<ExitMeaning>*> others[] = {
        {"read", &kReadExits}, {"scan", &kScanExits}, {"history", &kHistoryExits}, {"signals", &kSignalsExits}};
    for (const auto& [command, exits] : others)
        page += ".PP\n" + bold(command) + ":\n.RS\n" + exit_list(*exits) + ".RE\n";

    // The Chinese names written as UTF-8 bytes: 输出A相电流 运行状态.
    const std::pair<const char*, const char*> examples[] = {
        {"Poll a UPS through a USB-RS485 adapter and show each cycle's document:",
         "pelmora-host --port /dev/ttyUSB0 --unit 1 | jq ."},
        {"The UPS at a glance, refreshed every cycle:", "pelmora-host show --watch --port /dev/ttyUSB0"},
        {"Two signals for a script:",
         "pelmora-host get --port /dev/ttyUSB0 \xe8\xbe\x93\xe5\x87\xba"
         "A\xe7\x9b\xb8\xe7\x94\xb5\xe6\xb5\x81 \xe8\xbf\x90\xe8\xa1\x8c\xe7\x8a\xb6\xe6\x80\x81"},
        {"The same by their ASCII names, which any keyboard types (signals --names lists them all):",
         "pelmora-host get --port /dev/ttyUSB0 output.l1.current run.state"},
        {"Three input registers, read directly:", "pelmora-host read --port /dev/ttyUSB0 input 30000 3"},
        {"Which units answer on a line, and at which speed and framing:", "pelmora-host scan --port /dev/ttyUSB0"},
        {"Keep every record, and serve the live page and Prometheus metrics:",
         "pelmora-host --port /dev/ttyUSB0 --history records.db --serve 127.0.0.1:8080 > /dev/null"},
        {"Serve the UPS to NUT's upsmon on every server it feeds, and to Home Assistant:",
         "pelmora-host --port /dev/ttyUSB0 --nut 0.0.0.0:3493 --nut-users /etc/pelmora/upsd.users > /dev/null"},
        {"The stored records as documents:", "pelmora-host history --render records.db"},
        {"What happened: outages, alarms raised and cleared, the link lost and back:",
         "pelmora-host history --events records.db"},
        {"An afternoon's output currents as a table for a spreadsheet:",
         "pelmora-host history records.db --csv --from 2026-12-17T13:00 --to 2026-12-17T18:00 --signals "
         "\xe8\xbe\x93\xe5\x87\xba"
         "A\xe7\x9b\xb8\xe7\x94\xb5\xe6\xb5\x81 > currents.csv"},
        {"The simulator through a mains failure, no UPS needed:",
         "pelmora-host show --watch --sim-arg=--scenario=mains-failure"},
    };
    page += ".SH EXAMPLES\n";
    // Between .nf and .fi roff does not fill lines, so a command stays on one line. It still has
    // to pass through roff_text for its dashes, backslashes and Chinese names.
    for (const auto& [what, command] : examples)
        page += ".PP\n" + roff_text(what) + ".RS\n.nf\n" + roff_text(command) + ".fi\n.RE\n";

    // Where the build was told the install goes.
    const std::pair<const char*, const char*> files[] = {
        {PELMORA_INSTALLED_PLUGIN,
         "the plug-in, loaded unless --plugin names another or one is found at ../lib/pelmora.so or "
         "../" PELMORA_PLUGIN_SUBDIR "/pelmora.so beside the program"},
        {PELMORA_INSTALLED_LIBRARY_DIR "/libnorvhost.so",
         "the controller's framework stand-in, which the plug-in is loaded with; first looked for in "
         "../" PELMORA_PLUGIN_SUBDIR " beside the program"},
        {PELMORA_INSTALLED_SIMULATOR,
         "the UPS simulator started when no --port is given, unless one is found beside the program; "
         "pelmora-upssim --help lists its options"},
        {PELMORA_INSTALLED_SIGNALS, "writes the signal reference for the signals command"},
        {PELMORA_INSTALLED_CONFIG,
         "the options the service runs with (--config), with pelmora-host.toml.example beside it naming them all"},
        {PELMORA_INSTALLED_DOCS "/README.md", "how to wire, poll, watch, store and serve a UPS"},
        {PELMORA_INSTALLED_DOCS "/docs/signals.md", "every signal of the document: its register, kind and divisor"},
        {PELMORA_INSTALLED_DOCS "/docs/live-page.md",
         "the live page, its endpoints, the metrics, and the alert rules of docs/prometheus/"},
    };
    page += ".SH FILES\n";
    for (const auto& [path, what] : files) page += ".TP\n" + italic(path) + "\n" + roff_text(what);

    page += ".SH \"SEE ALSO\"\n" + roff_text("pelmora-upssim --help; " PELMORA_INSTALLED_DOCS
                                             "/README.md and the documents in its docs directory.");
    return page;
}

}  // namespace

// The number of cycles after which a run is complete, or nothing for one that goes on until it is
// stopped.
std::optional<unsigned long> cycles_asked(const Options& options) {
    // An explicit count comes first: --cycles 5 together with --write-register gives 5, not 1.
    if (options.cycles) return options.cycles;
    // Runs with a natural end: get and show without --watch print one cycle, and a write follows
    // the first one.
    if (options.command == Command::get || (options.command == Command::show && !options.watch) || options.write)
        return 1;
    return std::nullopt;
}

ParseResult parse_options(int argc, const char* const* argv) {
    ParseResult result;
    // The callbacks registered below hold references to this object, so `result` has to stay in
    // place until app.parse is done.
    Options& o = result.options;
    CLI::App app(
        "Loads the pelmora.so plug-in as the controller does, polls the UPS through it and prints "
        "the signal document of every completed cycle.",
        "pelmora-host");
    app.set_version_flag("--version", PELMORA_VERSION, "print which build this is and exit");
    app.footer(footer(kPollOutput, kPollExits, kLinkRule));
    app.get_formatter()->column_width(32);
    // No command at all means polling. At most one is allowed, which the code after the parse
    // relies on when it takes the first subcommand as the chosen one.
    app.require_subcommand(0, 1);
    // As with most tools, an option given twice keeps its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // An option takes over the defaults at the moment it is added, and a subcommand when it is
    // created. The policy set above must therefore stay ahead of these calls.
    add_line_options(app, o);
    add_device_options(app, o);
    add_poll_options(app, o);
    // Shared with the app and kept here as well, because the error path below hands the same
    // reader to config_error.
    auto config_reader = std::make_shared<ConfigFileReader>(app);
    app.config_formatter(config_reader);
    // A misspelt key in the file is an error, as an unknown option is on the command line, instead
    // of being passed over.
    app.allow_config_extras(CLI::config_extras_mode::error);
    // Asking for help or the version is for the command line only; a settings file cannot do it.
    app.get_help_ptr()->configurable(false);
    app.get_option("--version")->configurable(false);
    // The empty default name means that no file is read unless --config is given.
    app.set_config("--config", "",
                   "read the options from FILE, in TOML: a key is an option's name without its -- (port = "
                   "\"/dev/ttyUSB0\", unit = \"1,2\", dump = true, allow-host = [\"a\", \"b\"]); an option given on "
                   "the command line wins over the file's. The service reads " PELMORA_INSTALLED_CONFIG)
        ->type_name("FILE");

    CLI::App* show = app.add_subcommand("show",
                                        "one cycle as a table: the headline (supply, load, battery, alarms, link), the "
                                        "active alarms, then the values with their units");
    // Bound to the same Options as the program's own, so "--unit 2 show" and "show --unit 2" end
    // up in the same field.
    add_line_options(*show, o);
    add_device_options(*show, o);
    show->add_flag("--watch", o.watch,
                   "refresh every cycle, marking values that changed with *; on a terminal one screen redrawn in "
                   "place, headline and alarms on top, following the link between cycles; a lost link is the first "
                   "alarm");
    show->add_flag("--ascii", o.ascii,
                   "name the signals and alarms by their ASCII names (input.l1.voltage), as signals --names "
                   "lists them");
    // Of the polling options only these are given to show; --cycles, --serve and the write options
    // stay with plain polling.
    add_history_options(*show, o);
    show->footer(footer(kShowOutput, kPollExits, kLinkRule));

    CLI::App* get = app.add_subcommand(
        "get", "one cycle, then NAME<TAB>VALUE<TAB>UNIT for each named signal (UNIT empty for texts)");
    add_line_options(*get, o);
    add_device_options(*get, o);
    // All the names on the line are kept, in their order, where the app's general rule would be
    // that the last value wins. At least one is required.
    get->add_option("NAME", o.names,
                    "a signal's name or its ASCII name (signals --names lists them), or a part of exactly one")
        ->required()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    get->footer(footer(kGetOutput, kPollExits, kLinkRule));

    CLI::App* read =
        app.add_subcommand("read",
                           "read registers or discrete inputs directly, without the plug-in; ADDRESS is the protocol's "
                           "0-based address (30000 goes on the wire as 0x7530), decimal or 0x hexadecimal");
    add_line_options(*read, o);
    // Positional arguments are matched in the order they are added: KIND, ADDRESS, COUNT. Swapping
    // these calls would change the command's syntax.
    read->add_option_function<std::string>(
            "KIND",
            [&o](const std::string& text) {
                if (text == "input")
                    o.read.kind = RegisterKind::input;
                else if (text == "holding")
                    o.read.kind = RegisterKind::holding;
                else if (text == "discrete")
                    o.read.kind = RegisterKind::discrete;
                else
                    refuse("read", "reads input, holding or discrete, not \"" + text + "\"");
            },
            "input (registers, function 4), holding (registers, 3) or discrete (inputs, 2)")
        ->required();
    read->add_option_function<std::string>(
            "ADDRESS",
            [&o](const std::string& text) {
                // Both spellings are taken, so 30000 and 0x7530 name the same address. The cast
                // follows the range check and loses nothing.
                o.read.address = static_cast<uint16_t>(whole("ADDRESS", text, 0, 0xFFFF));
            },
            "first address")
        ->required();
    // Only the larger limit, that of discrete inputs, is applied here. The one for registers
    // depends on KIND, and the end of the range on ADDRESS, so both are checked after the parse.
    read->add_option_function<std::string>(
        "COUNT", [&o](const std::string& text) { o.read.count = static_cast<uint16_t>(whole("COUNT", text, 1, 2000)); },
        "how many (default 1; at most 125 registers or 2000 inputs)");
    read->footer(footer(kReadOutput, kReadExits));

    CLI::App* scan = app.add_subcommand(
        "scan",
        "find what answers on the line: at each speed (9600, 19200, 4800, 2400, 38400, 57600, 115200) and framing "
        "(8N1, 8E1, 8O1, 8N2) ask each unit address 1 to 247 for one input register, leave a setting at the first "
        "sign that it is not the line's, and end after the setting at which units answered");
    add_line_options(*scan, o);
    scan->footer(footer(kScanOutput, kScanExits));

    CLI::App* history =
        app.add_subcommand("history", "list the stored records or events, or render each record as JSON");
    // Fills the same field as polling's --history. This command does not have that option, so the
    // path can only come from here.
    history->add_option("FILE", o.history_path, "the history database")->required();
    auto* render = history->add_flag("--render", o.render,
                                     "print each record as {\"id\",\"device_id\",\"stored_at\",\"document\"}");
    // Each of the listing's forms excludes those added before it, and an exclusion works in both
    // directions. At most one of --render, --stats, --csv and --events is therefore set, and the
    // order in which main tests them does not matter.
    history
        ->add_flag("--stats", o.stats,
                   "print what the file holds instead: its records, the first and last time stored, its size and the "
                   "--history-keep of the run that last wrote it")
        ->excludes(render);
    auto* csv = history
                    ->add_flag("--csv", o.csv,
                               "print a table for a spreadsheet instead (RFC 4180 CSV, UTF-8): a header row of names "
                               "(time, device_id, the signals), then one row a record with its time in ISO 8601 "
                               "with the zone's offset (2026-12-17T14:00:50+08:00)")
                    ->excludes(render)
                    ->excludes("--stats");
    // Names passed to excludes as text are looked up at once, so --stats has to be defined before
    // this flag.
    history
        ->add_flag("--events", o.events,
                   "list what happened instead, one line an event, oldest first: its time in ISO 8601 with the zone's "
                   "offset, the unit, and the event (on mains, on battery, on bypass, off; alarm raised or cleared "
                   "with its signal name and sources; link lost with why, link back)")
        ->excludes(render)
        ->excludes("--stats")
        ->excludes(csv);
    // Makes --from and --to alike. `into` refers to a field of the Options and `name` to a string
    // literal; both outlive this call, which the callback needs since it runs during the parse.
    const auto time_option = [&](const char* name, std::optional<std::int64_t>& into, const char* what) {
        return history
            ->add_option_function<std::string>(
                name,
                [&into, name](const std::string& text) {
                    // An empty result stands for a text that is no time; refuse then throws, so
                    // the parse never goes on with a bound that was asked for but not understood.
                    into = parse_csv_time(text);
                    if (!into)
                        refuse(name,
                               "needs a time as 2026-12-17T14:00:50+08:00, 2026-12-17T06:00:50Z, "
                               "2026-12-17 14:00 (local time) or 2026-12-17, got \"" +
                                   text + "\"");
                },
                what)
            ->type_name("TIME")
            ->needs(csv);
    };
    time_option("--from", o.from_ms, "with --csv: only records stored at or after TIME (a zone, or local time)");
    time_option("--to", o.to_ms, "with --csv: only records stored at or before TIME");
    history
        ->add_option_function<std::string>(
            "--signals",
            [&o](const std::string& text) {
                // Starts afresh, so the option sets the list instead of adding to what is there.
                o.csv_signals.clear();
                // "a,b" gives two names. A leading, doubled or trailing comma gives an empty one,
                // which is refused: by the option's rule that a part of a name will do, it would
                // fit every signal.
                for (std::size_t from = 0;;) {
                    const auto comma = text.find(',', from);
                    const std::string name = text.substr(from, comma == std::string::npos ? comma : comma - from);
                    if (name.empty()) refuse("--signals", "needs names separated by commas, got \"" + text + "\"");
                    o.csv_signals.push_back(name);
                    if (comma == std::string::npos) break;
                    from = comma + 1;
                }
            },
            "with --csv: only these signals, each a name or an ASCII name, or a part of exactly one (default: every "
            "signal)")
        ->type_name("NAME,...")
        ->needs(csv);
    history->add_flag("--utf8", o.utf8, "print the Chinese names as UTF-8 text");
    history->footer(footer(kHistoryOutput, kHistoryExits));

    CLI::App* signals = app.add_subcommand(
        "signals", "print the signal reference (Markdown), or with --names every signal's ASCII name");
    signals->add_flag("--names", o.list_names,
                      "print each signal's ASCII name and its name instead, ASCII_NAME<TAB>SIGNAL_NAME, one line a "
                      "signal in the document's order; get, show --ascii, the live page and /metrics know the "
                      "signals by these names too");
    signals->footer(footer(kSignalsOutput, kSignalsExits));
    // Empty means that no manual was asked for. The option is hidden from --help and, by way of
    // its empty group, from the page it writes.
    std::string manual_path;
    app.add_option("--write-manual", manual_path)->group("")->configurable(false);  // the build writes the man page

    // Callbacks and the rules set by needs, excludes and required all take effect inside this
    // call. The requests for help and the version derive from ParseError in CLI11, so their
    // clauses must come before the general one.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        result.options.command = Command::help;
        // Asked of the app even when --help followed a command's name: CLI11 passes the request on
        // to the subcommand that was selected.
        result.text = app.help();
        return result;
    } catch (const CLI::CallForVersion&) {
        result.options.command = Command::version;
        result.text = std::string("pelmora-host ") + PELMORA_VERSION + "\n";
        return result;
    } catch (const CLI::ParseError& e) {
        result.error = error_text(e, "pelmora-host");
        // With a settings file in play the mistake may be in the file rather than on the command
        // line. config_error gets the chance to say so; an empty answer keeps the first wording.
        if (app.get_config_ptr()->count() > 0) {
            const std::string in_file =
                config_error(e, result.error, app.get_config_ptr()->as<std::string>(), *config_reader, argc, argv);
            if (!in_file.empty()) result.error = in_file;
        }
        // The options may be only partly filled at this point, so a caller has to look at `error`
        // before anything else, as main does.
        return result;
    }

    // Leaves before the checks below, which concern running a command and not describing it.
    if (!manual_path.empty()) {
        o.command = Command::manual;
        o.manual_path = manual_path;
        // Each family of options as its own definition gives it, for the page's sections.
        Options unused;
        // One app per family, never parsed, only read for their definitions. They and `unused`,
        // which their callbacks refer to, must live until manual_page has returned.
        CLI::App line("", "line"), device("", "device"), polling("", "polling");
        add_line_options(line, unused);
        add_device_options(device, unused);
        add_poll_options(polling, unused);
        const std::vector<OptionFamily> families = {{"The line and the units on it", "line options", &line},
                                                    {"The plug-in and its devices", "device options", &device},
                                                    {"Polling", "polling options", &polling}};
        result.text = manual_page(app,
                                  {{show, kShowOutput},
                                   {get, kGetOutput},
                                   {read, kReadOutput},
                                   {scan, kScanOutput},
                                   {history, kHistoryOutput},
                                   {signals, kSignalsOutput}},
                                  families);
        return result;
    }
    // A subcommand converts to true when the command line named it. If none did, the command keeps
    // the default Options gives it.
    if (*show) o.command = Command::show;
    if (*get) o.command = Command::get;
    if (*read) o.command = Command::read;
    if (*scan) {
        // Asked of both apps because the option may stand on either side of the command's name.
        // Looking at the value instead would not do: a user may have typed the very default.
        o.command = Command::scan;
        // A scan waits briefly and asks once, unless told otherwise before or after its name.
        const auto given = [&](const char* name) { return app.count(name) + scan->count(name) > 0; };
        if (!given("--timeout")) o.timeout_ms = kScanWaitMs;
        if (!given("--retries")) o.retries = 0;
    }
    if (*history) o.command = Command::history;
    if (*signals) o.command = Command::signals;

    if (o.command != Command::poll) {
        // Options before the command's name count when the command has them too.
        const CLI::App* chosen = app.get_subcommands().front();
        // "--cycles 3 show" is parsed without complaint, since the program itself has --cycles,
        // but show would ignore it. Such an option is reported by name instead.
        for (const CLI::Option* option : app.get_options())
            if (option->count() > 0 && option->get_name() != "--help" &&
                !chosen->get_option_no_throw(option->get_name())) {
                // The first one found is reported, in the order the options were defined, not the
                // order typed.
                result.error = option->get_name() + " is not an option of " + chosen->get_name();
                return result;
            }
    }
    if (o.command == Command::scan && names_tcp_port(o.port)) {
        result.error =
            "scan sets the serial device's speed and framing; a serial device server's are set on the server";
        return result;
    }
    if (o.command == Command::read && o.units.size() > 1) {
        result.error = "read takes one unit";
        return result;
    }
    if (o.command == Command::read) {
        const bool bits = o.read.kind == RegisterKind::discrete;
        // The sum is worked out as int, so it cannot wrap at 16 bits: 65535 with a count of 1
        // gives 0x10000 and passes, with a count of 2 it is refused.
        if (o.read.count > (bits ? 2000 : 125) || o.read.address + o.read.count > 0x10000) {
            result.error = "read: COUNT " + std::to_string(o.read.count) + " from " + std::to_string(o.read.address) +
                           " is more than one request can carry (125 registers, 2000 inputs, up to 65535)";
            return result;
        }
    }
    if (o.write && o.units.size() > 1) {
        result.error = "--write-register goes to one unit; give one --unit";
        return result;
    }
    // Tells of a malformed address now, before a command tries to connect.
    if (names_tcp_port(o.port) && !parse_tcp_address(o.port)) {
        result.error =
            "--port needs tcp://HOST:PORT (an IPv6 address in brackets, a port 1 to 65535), got \"" + o.port + "\"";
        return result;
    }
    // The first reason that fits is the one reported; the missing port comes first because without
    // it there is no other master to hear.
    if (o.listen) {
        if (o.port.empty())
            result.error = "--listen needs --port: the line another master polls";
        else if (names_tcp_port(o.port))
            result.error = "--listen hears a serial line through a receive-only adapter; it cannot go with tcp://";
        else if (o.units.size() > 1)
            result.error = "--listen follows one unit; give one --unit";
        else if (o.write)
            result.error = "--listen sends nothing; it cannot go with --write-register";
        // Returns here so that the check below cannot replace the message.
        if (!result.error.empty()) return result;
    }
    // The simulator is started only when no port is named, so its arguments would go nowhere. This
    // is the last check and falls through to the return; one added after it would need a return
    // here.
    if (!o.port.empty() && !o.sim_args.empty())
        result.error = "--sim-arg is for the built-in simulator; it cannot go with --port";
    // An empty `error` is what tells the caller that the options can be used.
    return result;
}

}  // namespace pelhost
