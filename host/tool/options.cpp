/*
 * Turns the command line into Options or a single error text. parse_options settles the
 * subcommands first, then walks the arguments, looking each up in a table of flags or a table of
 * options with a value. Each valued option maps to a Setter, which checks the text and writes the
 * field, returning an empty string for success or the rest of a message that parse_options
 * prefixes with the option's name. Parsing stops at the first error.
 */
#include "host/tool/options.h"

#include <charconv>
#include <functional>
#include <map>

#include "host/serial_port.h"

namespace pelhost {

namespace {

// The whole text must be the number: "12x", "+5", " 5" and the empty text are refused, as is one
// too big for long long. `out` is written on success only, so a caller's value survives a bad
// text.
bool parse_number(const std::string& text, long long low, long long high, long long& out) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) return false;
    out = value;
    return true;
}

using Setter = std::function<std::string(Options&, const std::string&)>;

// Builds a Setter for a whole number in low..high. The bounds and `store` are captured by value,
// because the Setter lives on in the static table after this call has returned. `store` may narrow
// the value to its field's type, so the bounds must fit that type.
template <typename Store>
Setter number(long long low, long long high, Store store) {
    return [=](Options& o, const std::string& text) -> std::string {
        long long value = 0;
        if (!parse_number(text, low, high, value))
            return "needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", got \"" +
                   text + "\"";
        store(o, value);
        return {};
    };
}

// An empty value is an error, so "--port=" is refused; parse_options reads an empty port as one
// that was not given.
Setter text(std::string Options::*field) {
    return [field](Options& o, const std::string& value) -> std::string {
        if (value.empty()) return "needs a value";
        o.*field = value;
        return {};
    };
}

// ADDR=VALUE or ADDR=V1,V2,...: register numbers and values are 16-bit.
std::string parse_write(const std::string& text, bool multiple, WriteRequest& write) {
    const std::string shape = multiple ? "ADDR=V1,V2,..." : "ADDR=VALUE";
    const auto eq = text.find('=');
    long long number = 0;
    if (eq == std::string::npos || !parse_number(text.substr(0, eq), 0, 0xFFFF, number))
        return "needs " + shape + " with an address from 0 to 65535, got \"" + text + "\"";
    write.multiple = multiple;
    write.address = static_cast<uint16_t>(number);
    write.values.clear();
    // Walks the list comma by comma. For "100=7,8" the '=' is at 3, so the first item starts at 4
    // and ends at the comma at 5; the next starts at 6, finds no comma and is the last. "100=7,"
    // leaves an empty last item, which parse_number refuses.
    std::size_t from = eq + 1;
    for (;;) {
        const auto comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!parse_number(item, 0, 0xFFFF, number))
            return "needs " + shape + " with values from 0 to 65535, got \"" + text + "\"";
        write.values.push_back(static_cast<uint16_t>(number));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (!multiple && write.values.size() != 1) return "takes one value (use --write-registers for more)";
    // The most registers Modbus allows in one write request.
    if (write.values.size() > 123) return "takes at most 123 values";
    return {};
}

// One write a run: a second one is refused, be it the other option or the same one repeated.
// o.write is set only from a text that parsed in full.
Setter write_option(bool multiple) {
    return [multiple](Options& o, const std::string& value) -> std::string {
        if (o.write) return "cannot be combined with another write";
        WriteRequest write;
        std::string why = parse_write(value, multiple, write);
        if (why.empty()) o.write = std::move(write);
        return why;
    };
}

// Built on the first call and then shared: parse_options compares find and end from separate
// calls, which works only because both come from the same map.
const std::map<std::string, Setter>& valued_options() {
    static const std::map<std::string, Setter> table = {
        {"--plugin", text(&Options::plugin)},
        {"--device-id",
         number(0, 0x7FFFFFFF, [](Options& o, long long v) { o.device_id = static_cast<unsigned int>(v); })},
        {"--settings", text(&Options::settings_path)},
        {"--port", text(&Options::port)},
        {"--baud",
         [](Options& o, const std::string& v) -> std::string {
             long long baud = 0;
             // The range check comes first, so the cast to int cannot lose anything;
             // supported_baud then picks out the speeds the port can do.
             if (!parse_number(v, 1, 115200, baud) || !norv::SerialPort::supported_baud(static_cast<int>(baud)))
                 return "needs a line speed of 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200, got \"" + v +
                        "\"";
             o.baud = static_cast<int>(baud);
             return {};
         }},
        {"--unit", number(1, 247, [](Options& o, long long v) { o.unit = static_cast<int>(v); })},
        {"--sim-arg",
         [](Options& o, const std::string& v) -> std::string {
             // Repeats add up in order, where the other options with a plain value keep the last
             // one given.
             o.sim_args.push_back(v);
             return {};
         }},
        {"--interval", number(0, 3600000, [](Options& o, long long v) { o.interval_ms = static_cast<int>(v); })},
        {"--timeout", number(1, 600000, [](Options& o, long long v) { o.timeout_ms = static_cast<int>(v); })},
        {"--retries", number(0, 100, [](Options& o, long long v) { o.retries = static_cast<int>(v); })},
        {"--status", number(0, 86400, [](Options& o, long long v) { o.status_s = static_cast<int>(v); })},
        {"--cycles", number(1, 1000000000, [](Options& o, long long v) { o.cycles = static_cast<unsigned long>(v); })},
        {"--write-register", write_option(false)},
        {"--write-registers", write_option(true)},
        {"--history", text(&Options::history_path)},
        {"--serve", text(&Options::serve)},
    };
    return table;
}

const std::map<std::string, bool Options::*>& flag_options() {
    static const std::map<std::string, bool Options::*> table = {
        {"--echo", &Options::echo},
        {"--dump", &Options::dump},
    };
    return table;
}

ParseResult parse_history(int argc, const char* const* argv) {
    ParseResult result;
    result.options.command = Command::history;
    // Starts past the program name and "history". --render may stand before or after the file;
    // anything else with a leading dash, or a second file, is an error.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--render") {
            result.options.render = true;
        } else if (arg.rfind("-", 0) == 0 || !result.options.history_path.empty()) {
            result.error = "history: unexpected argument \"" + arg + "\"";
            return result;
        } else {
            result.options.history_path = arg;
        }
    }
    if (result.options.history_path.empty()) result.error = "history needs a database file";
    return result;
}

}  // namespace

ParseResult parse_options(int argc, const char* const* argv) {
    ParseResult result;
    Options& o = result.options;
    // Subcommands count only as the first argument; later on, "signals" is looked up as an option
    // and refused as unknown.
    if (argc > 1 && std::string(argv[1]) == "signals") {
        o.command = Command::signals;
        if (argc > 2) result.error = "signals takes no arguments";
        return result;
    }
    if (argc > 1 && std::string(argv[1]) == "history") return parse_history(argc, argv);

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inline_value = false;
        // Splits at the first '=' only, so "--write-register=206=1" gives the value "206=1" and
        // "--sim-arg=--drop-every=3" passes on "--drop-every=3". Arguments without the leading
        // "--" are left whole.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inline_value = true;
        }
        // Returns at once: what follows is not looked at, but an error before it has already been
        // reported.
        if (arg == "--help" || arg == "-h") {
            o.command = Command::help;
            return result;
        }
        if (const auto flag = flag_options().find(arg); flag != flag_options().end()) {
            if (inline_value) {
                result.error = arg + " takes no value";
                return result;
            }
            o.*(flag->second) = true;
            continue;
        }
        const auto option = valued_options().find(arg);
        if (option == valued_options().end()) {
            result.error = "unknown option \"" + arg + "\"";
            return result;
        }
        if (!inline_value) {
            if (i + 1 >= argc) {
                result.error = arg + " needs a value";
                return result;
            }
            // Takes the next argument whatever it looks like, even with leading dashes, and steps
            // over it so that it is not read as an option.
            value = argv[++i];
        }
        // The name and the reason make one sentence: "--unit=0" gives "--unit needs a whole number
        // from 1 to 247, got "0"".
        if (std::string why = option->second(o, value); !why.empty()) {
            result.error = arg + " " + why;
            return result;
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (!o.port.empty() && !o.sim_args.empty())
        result.error = "--sim-arg is for the built-in simulator; it cannot go with --port";
    return result;
}

// Plain text, printed as it stands: the ranges and defaults in it are not taken from the tables
// above, so a change to an option has to be made here too.
const char* usage_text() {
    return R"(usage: pelmora-host [options]          poll a UPS through the pelmora.so plug-in
       pelmora-host signals                  print the signal reference (Markdown)
       pelmora-host history FILE [--render]  list stored records, or render each as JSON

Loads the plug-in, polls the UPS and prints the signal document of every completed cycle
as one line of compact JSON on standard output. Everything else (the plug-in's log, the
status line, --dump) goes to standard error.

  --plugin PATH           plug-in to load (default: ../lib/pelmora.so beside this program)
  --device-id N           device id handed to the device (default 1)
  --settings FILE         device settings, a JSON object (default {})
  --port PATH             serial device or pseudo-terminal of the UPS; without it the
                          simulator pelmora-upssim beside this program is started on a
                          pseudo-terminal of its own
  --sim-arg ARG           pass ARG to that simulator (repeatable), e.g. --sim-arg=--drop-every=3
  --baud N                line speed, 8N1 (default 9600)
  --unit N                Modbus unit address 1..247 (default: the settings' "unit", else 1)
  --interval MS           poll tick (default 1000; 0 polls cycle after cycle)
  --timeout MS            wait for an answer (default 1000)
  --retries N             resend a request after a timeout or a refused answer, never after
                          a Modbus exception (default 2)
  --echo                  drop our own requests read back (two-wire RS-485 adapter)
  --status S              status line every S seconds, 0 = only at exit (default 10)
  --cycles N              stop after N completed cycles
  --write-register ADDR=VALUE        after the first cycle write one register (206),
  --write-registers ADDR=V1,V2,...   or several (210), report the result and exit:
                                     0 when the UPS confirmed the write, 1 when not
  --dump                  print every frame sent and received in hex on standard error
  --history FILE          store every record the device saves in this SQLite database
  --serve ADDR:PORT       serve the live page, its JSON and /metrics over HTTP, read-only
                          (e.g. 127.0.0.1:8080; a bare port listens on loopback only)
  --help                  this text

Exit status: 0 done, 1 write not confirmed or the line or simulator failed for good,
2 bad use (options, port, plug-in, settings).
)";
}

}  // namespace pelhost
