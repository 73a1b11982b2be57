#include "host/cli/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <functional>
#include <sstream>

#include "rtu/line_speed.h"

namespace pelhost {

namespace {

// Decimal, or hexadecimal after "0x".
bool parse_number(const std::string& text, long long low, long long high, long long& out) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (begin == end || ec != std::errc() || ptr != end || value < low || value > high) return false;
    out = value;
    return true;
}

[[noreturn]] void refuse(const std::string& option, const std::string& why) {
    throw CLI::ValidationError(option + " " + why);
}

long long whole(const std::string& option, const std::string& text, long long low, long long high) {
    long long value = 0;
    if (!parse_number(text, low, high, value))
        refuse(option, "needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", got \"" +
                           text + "\"");
    return value;
}

// An option holding a whole number in [low, high], stored through `store`.
CLI::Option* number_option(CLI::App& app, const std::string& name, const std::string& help, const char* type,
                           long long low, long long high, const std::function<void(long long)>& store) {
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
    if (eq == std::string::npos || !parse_number(text.substr(0, eq), 0, 0xFFFF, number))
        refuse(option, "needs " + shape + " with an address from 0 to 65535, got \"" + text + "\"");
    WriteRequest write;
    write.multiple = multiple;
    write.address = static_cast<uint16_t>(number);
    std::size_t from = eq + 1;
    for (;;) {
        const auto comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!parse_number(item, 0, 0xFFFF, number))
            refuse(option, "needs " + shape + " with values from 0 to 65535, got \"" + text + "\"");
        write.values.push_back(static_cast<uint16_t>(number));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (!multiple && write.values.size() != 1) refuse(option, "takes one value (use --write-registers for more)");
    if (write.values.size() > 123) refuse(option, "takes at most 123 values");
    return write;
}

std::vector<int> parse_units(const std::string& text) {
    std::vector<int> units;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const int unit = static_cast<int>(whole("--unit", item, 1, 247));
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
                   "serial device or pseudo-terminal of the UPS; without it the simulator pelmora-upssim beside "
                   "this program is started on a pseudo-terminal of its own")
        ->type_name("PATH");
    app.add_option_function<std::string>(
           "--baud",
           [&o](const std::string& text) {
               long long baud = 0;
               if (!parse_number(text, 1, 4000000, baud) || norv::termios_speed(static_cast<int>(baud)) == B0)
                   refuse("--baud",
                          "needs a standard line speed from 1200 to 230400 (9600, 19200, ...), got \"" + text + "\"");
               o.baud = static_cast<int>(baud);
               o.baud_given = true;
           },
           "line speed (default: the device's own, 9600 Bd)")
        ->type_name("N");
    app.add_option_function<std::string>(
           "--framing",
           [&o](const std::string& text) {
               const auto framing = norv::parse_framing(text);
               if (!framing) refuse("--framing", "needs 8N1, 8E1, 8O1 or 8N2, got \"" + text + "\"");
               o.framing = *framing;
               o.framing_given = true;
           },
           "character framing, 8N1, 8E1, 8O1 or 8N2 (default: the device's own, 8N1): the character time the line is "
           "paced by, "
           "the serial device's parity and stop bits, and the built-in simulator's framing")
        ->type_name("F");
    app.add_option_function<std::string>(
           "--unit", [&o](const std::string& text) { o.units = parse_units(text); },
           "Modbus unit address 1..247, or several on one line: 1,2,3 (default: the settings' \"unit\", else 1)")
        ->type_name("N[,N...]");
    app.add_option("--sim-arg", o.sim_args,
                   "pass ARG to the built-in simulator (repeatable), e.g. --sim-arg=--drop-every=3")
        ->type_name("ARG")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    number_option(app, "--timeout", "wait for an answer (default 1000)", "MS", 1, 600000,
                  [&o](long long v) { o.timeout_ms = static_cast<int>(v); });
    number_option(app, "--retries",
                  "resend a request after a timeout or a refused answer, never after a Modbus exception (default 2)",
                  "N", 0, 100, [&o](long long v) { o.retries = static_cast<int>(v); });
    app.add_flag("--echo", o.echo, "drop our own requests read back (two-wire RS-485 adapter)");
    app.add_flag("--dump", o.dump,
                 "print every frame sent and received in hex on standard error, and what became of it");
}

// The plug-in and its device: every command that polls through it.
void add_device_options(CLI::App& app, Options& o) {
    app.add_option("--plugin", o.plugin,
                   "plug-in to load (default: ../lib/pelmora.so beside this program, then the installed one)")
        ->type_name("PATH");
    number_option(app, "--device-id", "device id handed to the device (default 1; the next units get the next ids)",
                  "N", 0, 0x7FFFFFFF, [&o](long long v) { o.device_id = static_cast<unsigned int>(v); });
    app.add_option("--settings", o.settings_path, "device settings, a JSON object (default {})")->type_name("FILE");
    number_option(app, "--interval", "poll tick (default 1000; 0 polls cycle after cycle)", "MS", 0, 3600000,
                  [&o](long long v) { o.interval_ms = static_cast<int>(v); });
    number_option(app, "--status", "status line every S seconds, 0 = only at exit (default 10)", "S", 0, 86400,
                  [&o](long long v) { o.status_s = static_cast<int>(v); });
    number_option(app, "--deadline",
                  "give up after S seconds with exit status 3 unless every asked cycle completed (default when the "
                  "run has an end: 10 s plus, per cycle, the interval, four timeouts and the line time)",
                  "S", 1, 31536000, [&o](long long v) { o.deadline_s = static_cast<double>(v); });
    auto* quiet = app.add_flag("--quiet", o.quiet, "drop the plug-in's log lines");
    app.add_option("--plugin-log", o.plugin_log, "append the plug-in's log lines to FILE")
        ->type_name("FILE")
        ->excludes(quiet);
}

void add_poll_options(CLI::App& app, Options& o) {
    number_option(app, "--cycles", "stop after N completed cycles (per unit)", "N", 1, 1000000000,
                  [&o](long long v) { o.cycles = static_cast<unsigned long>(v); });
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
    app.add_option("--history", o.history_path, "store every record the device saves in this SQLite database")
        ->type_name("FILE");
    app.add_flag("--utf8", o.utf8, "print the Chinese names as UTF-8 text instead of \\uXXXX escapes");
    auto* serve =
        app.add_option("--serve", o.serve,
                       "serve a live page, its JSON and Prometheus /metrics over HTTP at ADDR:PORT (a bare PORT or "
                       ":PORT binds loopback only), read-only")
            ->type_name("ADDR:PORT");
    app.add_option("--allow-host", o.allow_hosts,
                   "with --serve: a further name the page may be asked for by (a name this machine has in DNS, "
                   "an SSH tunnel's); repeatable")
        ->type_name("NAME")
        ->needs(serve);
}

// CLI11's words for what went wrong, in ours.
std::string error_text(const CLI::Error& e, const std::string& program) {
    std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // "The following arguments were not expected: 2 --cycles"
        const auto colon = what.find(": ");
        std::istringstream items(colon == std::string::npos ? what : what.substr(colon + 2));
        std::string first, option;
        for (std::string item; items >> item;) {
            if (first.empty()) first = item;
            if (option.empty() && item.rfind('-', 0) == 0) option = item;
        }
        return option.empty() ? "unexpected argument \"" + first + "\"" : "unknown option \"" + option + "\"";
    }
    // "--timeout: 1 required MS missing", "Expected exactly 1 argument to --timeout, got 0"
    if (what.rfind("--", 0) == 0 && what.find(" required ") != std::string::npos &&
        what.find(" missing") != std::string::npos)
        return what.substr(0, what.find(':')) + " needs a value";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        const auto to = what.find(" to --");
        if (to != std::string::npos) {
            const std::string rest = what.substr(to + 4);
            return rest.substr(0, rest.find(',')) + " needs a value";
        }
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) && what.find("subcommand") != std::string::npos)
        return what + " (" + program + " --help lists them)";
    return what;
}

const char* const kFooter = R"(
Documents go to standard output, one line of compact JSON per completed cycle (with several
units: {"unit":N,"document":...}); the status line, hints, --dump and the plug-in's log go to
standard error.

Exit status: 0 done; 1 a write not confirmed, the history store, the line or the simulator
failed; 2 bad use (options, port, plug-in, settings, history file, signal names); 3 the
deadline passed before every asked cycle completed; 128+N stopped by signal N before that
(130 for Ctrl-C), or, without --cycles, before every unit completed a cycle.)";

// Help text as preformatted roff.
std::string roff_block(const std::string& text) {
    std::string out = ".nf\n";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string escaped;
        for (char c : line) escaped += c == '\\' ? std::string("\\e") : std::string(1, c);
        if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped = "\\&" + escaped;
        out += escaped + "\n";
    }
    return out + ".fi\n";
}

// The manual page, from the same definitions as --help.
std::string manual_page(const CLI::App& app) {
    std::string page = ".TH PELMORA-HOST 1 \"\" \"pelmora-host " PELMORA_VERSION
                       "\" \"User Commands\"\n"
                       ".SH NAME\n"
                       "pelmora-host \\- poll a modular UPS over Modbus RTU through the pelmora.so plug-in\n"
                       ".SH SYNOPSIS\n"
                       ".B pelmora-host\n"
                       "[\\fIOPTIONS\\fR]\n"
                       ".br\n"
                       ".B pelmora-host\n"
                       "\\fICOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n"
                       ".SH DESCRIPTION\n";
    page += roff_block(app.help());
    page += ".SH COMMANDS\n";
    for (const CLI::App* command : app.get_subcommands({})) {
        page += ".SS " + command->get_name() + "\n";
        page += roff_block(command->help("pelmora-host"));
    }
    page +=
        ".SH FILES\n"
        "The plug-in is looked for at ../lib/pelmora.so and ../" PELMORA_PLUGIN_SUBDIR
        "/pelmora.so beside the program, then at " PELMORA_INSTALLED_PLUGIN
        "; the simulator beside the program, then at " PELMORA_INSTALLED_SIMULATOR
        ".\n"
        ".SH SEE ALSO\n"
        ".BR pelmora-upssim (1)\n";
    return page;
}

}  // namespace

std::optional<unsigned long> cycles_asked(const Options& options) {
    if (options.cycles) return options.cycles;
    if (options.command == Command::get || (options.command == Command::show && !options.watch) || options.write)
        return 1;
    return std::nullopt;
}

ParseResult parse_options(int argc, const char* const* argv) {
    ParseResult result;
    Options& o = result.options;
    CLI::App app(
        "Loads the pelmora.so plug-in as the controller does, polls the UPS through it and prints "
        "the signal document of every completed cycle.",
        "pelmora-host");
    app.set_version_flag("--version", PELMORA_VERSION);
    app.footer(kFooter);
    app.get_formatter()->column_width(32);
    app.require_subcommand(0, 1);
    // As with most tools, an option given twice keeps its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    add_line_options(app, o);
    add_device_options(app, o);
    add_poll_options(app, o);

    CLI::App* show = app.add_subcommand("show",
                                        "one cycle as a table: the headline (supply, load, battery, alarms, link), the "
                                        "active alarms, then the values with their units");
    add_line_options(*show, o);
    add_device_options(*show, o);
    show->add_flag("--watch", o.watch,
                   "refresh every cycle, marking values that changed with *; on a terminal one screen redrawn in "
                   "place, headline and alarms on top; no cycle for 60 s is the first alarm");

    CLI::App* get = app.add_subcommand(
        "get", "one cycle, then NAME<TAB>VALUE<TAB>UNIT for each named signal (UNIT empty for texts)");
    add_line_options(*get, o);
    add_device_options(*get, o);
    get->add_option("NAME", o.names, "a signal's name, or a part of exactly one")
        ->required()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    CLI::App* read =
        app.add_subcommand("read",
                           "read registers or discrete inputs directly, without the plug-in; ADDRESS is the protocol's "
                           "0-based address (30000 goes on the wire as 0x7530), decimal or 0x hexadecimal");
    add_line_options(*read, o);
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
                o.read.address = static_cast<uint16_t>(whole("ADDRESS", text, 0, 0xFFFF));
            },
            "first address")
        ->required();
    read->add_option_function<std::string>(
        "COUNT", [&o](const std::string& text) { o.read.count = static_cast<uint16_t>(whole("COUNT", text, 1, 2000)); },
        "how many (default 1; at most 125 registers or 2000 inputs)");

    CLI::App* history = app.add_subcommand("history", "list the stored records, or render each as JSON");
    history->add_option("FILE", o.history_path, "the history database")->required();
    history->add_flag("--render", o.render, "print each record as {\"id\",\"device_id\",\"stored_at\",\"document\"}");
    history->add_flag("--utf8", o.utf8, "print the Chinese names as UTF-8 text");

    CLI::App* signals = app.add_subcommand("signals", "print the signal reference (Markdown)");
    std::string manual_path;
    app.add_option("--write-manual", manual_path)->group("");  // the build writes the man page with it

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        result.options.command = Command::help;
        result.text = app.help();
        return result;
    } catch (const CLI::CallForVersion&) {
        result.options.command = Command::version;
        result.text = std::string("pelmora-host ") + PELMORA_VERSION + "\n";
        return result;
    } catch (const CLI::ParseError& e) {
        result.error = error_text(e, "pelmora-host");
        return result;
    }

    if (!manual_path.empty()) {
        o.command = Command::manual;
        o.manual_path = manual_path;
        result.text = manual_page(app);
        return result;
    }
    if (*show) o.command = Command::show;
    if (*get) o.command = Command::get;
    if (*read) o.command = Command::read;
    if (*history) o.command = Command::history;
    if (*signals) o.command = Command::signals;

    if (o.command != Command::poll) {
        // Options before the command's name count when the command has them too.
        const CLI::App* chosen = app.get_subcommands().front();
        for (const CLI::Option* option : app.get_options())
            if (option->count() > 0 && option->get_name() != "--help" &&
                !chosen->get_option_no_throw(option->get_name())) {
                result.error = option->get_name() + " is not an option of " + chosen->get_name();
                return result;
            }
    }
    if (o.command == Command::read && o.units.size() > 1) {
        result.error = "read takes one unit";
        return result;
    }
    if (o.command == Command::read) {
        const bool bits = o.read.kind == RegisterKind::discrete;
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
    if (!o.port.empty() && !o.sim_args.empty())
        result.error = "--sim-arg is for the built-in simulator; it cannot go with --port";
    return result;
}

}  // namespace pelhost
