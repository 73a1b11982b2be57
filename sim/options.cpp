/*
 * Parses the command line into Options and derives a few values from it. parse_options handles
 * plain flags itself and looks other names up in a table of setters; a setter checks its text,
 * stores the result and returns an empty string or the reason for refusal. Rules that involve two
 * options are checked after the last argument, so their order on the command line does not matter.
 * The functions after the parser work out the units served, the character time and the split pause
 * from the finished options.
 */
#include "sim/options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

#include "rtu/line_speed.h"

namespace upssim {
namespace {

constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// Accepts the text only if all of it is one number in range. from_chars skips no spaces and takes
// no plus sign, "12x" fails because `ptr` stops short of the end, and a number too large for long
// comes back as an error code. `out` is left alone on failure.
bool parse_long(const std::string& text, long min, long max, long& out) {
    long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) return false;
    out = value;
    return true;
}

using Setter = std::function<std::string(Options&, const std::string&)>;

// Builds a setter that stores a number in [min, max] through `store`.
template <typename Store>
Setter number(const char* what, long min, long max, Store store) {
    // The setter outlives this call inside the table, so it captures by copy. `what` is copied
    // only as a pointer and must therefore be a string literal or something else that lasts as
    // long as the program.
    return [=](Options& o, const std::string& text) -> std::string {
        long value = 0;
        if (!parse_long(text, min, max, value)) return std::string(what) + ", got \"" + text + "\"";
        // `store` has the last word: it may still refuse a number that is in range, as --baud
        // does.
        return store(o, value);
    };
}

// Takes a pointer to member so that one function serves all the counting options. The minimum of 1
// means 0 cannot be given, and the maximum of 1000000000 fits a 32-bit unsigned.
Setter every(unsigned FaultOptions::*field) {
    return number("needs a positive integer", 1, 1000000000, [field](Options& o, long v) {
        o.faults.*field = static_cast<unsigned>(v);
        return std::string();
    });
}

const std::map<std::string, Setter>& valued_options() {
    // Built on the first call and kept for the rest of the run, so the returned reference and
    // iterators into the table stay valid.
    static const std::map<std::string, Setter> table = {
        {"--port",
         [](Options& o, const std::string& v) {
             if (v.empty()) return std::string("needs a device path");
             o.port = v;
             return std::string();
         }},
        {"--tcp",
         [](Options& o, const std::string& v) {
             const auto colon = v.rfind(':');
             long port = 0;
             // The tests run left to right: the colon must be known to exist before substr uses
             // its position. A colon at 0 means there is no host. Just the port is checked as a
             // number here; resolving the host is left to TcpLine::listen_on.
             if (colon == std::string::npos || colon == 0 || !parse_long(v.substr(colon + 1), 0, 65535, port))
                 return "needs HOST:PORT ([::1]:PORT for IPv6, port 0 to 65535), got \"" + v + "\"";
             o.tcp = v;
             return std::string();
         }},
        {"--drop-connection-after", every(&FaultOptions::drop_connection_after)},
        {"--image",
         [](Options& o, const std::string& v) {
             if (v.empty()) return std::string("needs a file name");
             o.image_path = v;
             return std::string();
         }},
        {"--baud", number("needs a standard line speed (1200 ... 230400)", 1, 230400,
                          [](Options& o, long v) {
                              // The range given to number() merely bounds the input; the rate must
                              // also match an entry of kBaudRates. 9601 passes the range and is
                              // refused here.
                              for (int rate : kBaudRates)
                                  if (rate == v) {
                                      o.baud = rate;
                                      return std::string();
                                  }
                              return "needs a standard line speed (1200 ... 230400), got \"" + std::to_string(v) + "\"";
                          })},
        {"--unit", number("needs a unit address from 1 to 247", 1, 247,
                          [](Options& o, long v) {
                              o.unit = static_cast<int>(v);
                              return std::string();
                          })},
        {"--drop-every", every(&FaultOptions::drop_every)},
        {"--bad-crc-every", every(&FaultOptions::bad_crc_every)},
        {"--exception-every", every(&FaultOptions::exception_every)},
        {"--garbage-every", every(&FaultOptions::garbage_every)},
        {"--split-every", every(&FaultOptions::split_every)},
        {"--foreign-every", every(&FaultOptions::foreign_every)},
        {"--exception-at", number("needs an address from 0 to 65535", 0, 65535,
                                  [](Options& o, long v) {
                                      // Appends, so repeating the option collects addresses;
                                      // options that assign a single value keep the last one
                                      // instead.
                                      o.faults.exception_at.push_back(static_cast<int>(v));
                                      return std::string();
                                  })},
        {"--exception-code", number("needs an exception code from 1 to 255", 1, 255,
                                    [](Options& o, long v) {
                                        o.faults.exception_code = static_cast<int>(v);
                                        return std::string();
                                    })},
        {"--refuse-write", number("needs an address from 0 to 65535", 0, 65535,
                                  [](Options& o, long v) {
                                      o.faults.refuse_write.push_back(static_cast<int>(v));
                                      return std::string();
                                  })},
        {"--split-pause-us", number("needs microseconds from 0 to 1000000", 0, 1000000,
                                    [](Options& o, long v) {
                                        o.faults.split_pause_us = v;
                                        return std::string();
                                    })},
        // Several units on one line, and values that move.
        {"--units",
         [](Options& o, const std::string& v) {
             // Starts afresh, so a second --units replaces the first list instead of adding to it.
             o.units.clear();
             std::size_t from = 0;
             for (;;) {
                 const auto comma = v.find(',', from);
                 long unit = 0;
                 // Cuts out the piece from `from` up to the next comma, or to the end when there
                 // is none. For "1,2" the pieces are "1" at 0 and "2" at 2. An empty piece, as in
                 // "1,,2" or after a trailing comma, fails in parse_long, so a list that is
                 // accepted holds at least one unit.
                 if (!parse_long(v.substr(from, comma == std::string::npos ? std::string::npos : comma - from), 1, 247,
                                 unit))
                     return "needs unit addresses from 1 to 247 separated by commas, got \"" + v + "\"";
                 // Unit numbers must be unique because --unit-image picks the unit by number
                 // alone.
                 for (int seen : o.units)
                     if (seen == unit) return "names unit " + std::to_string(unit) + " twice";
                 o.units.push_back(static_cast<int>(unit));
                 if (comma == std::string::npos) return std::string();
                 from = comma + 1;
             }
         }},
        {"--unit-image",
         [](Options& o, const std::string& v) {
             // Splits at the first equals sign, so the file name may contain others: "2=a=b.json"
             // is unit 2 with the file "a=b.json". An empty file name is refused.
             const auto eq = v.find('=');
             long unit = 0;
             if (eq == std::string::npos || eq + 1 == v.size() || !parse_long(v.substr(0, eq), 1, 247, unit))
                 return "needs UNIT=FILE, got \"" + v + "\"";
             o.unit_images.emplace_back(static_cast<int>(unit), v.substr(eq + 1));
             return std::string();
         }},
        {"--scenario",
         [](Options& o, const std::string& v) {
             // New scenario names must be added here and in the message and the help text; other
             // names never get past this point.
             if (v != "load" && v != "mains-failure") return "needs load or mains-failure, got \"" + v + "\"";
             o.scenario = v;
             return std::string();
         }},
        {"--scenario-speed", number("needs a whole factor from 1 to 1000", 1, 1000,
                                    [](Options& o, long v) {
                                        o.scenario_speed = static_cast<double>(v);
                                        return std::string();
                                    })},
        {"--fail-after-s", number("needs seconds from 0 to 86400", 0, 86400,
                                  [](Options& o, long v) {
                                      o.mains_failure.fails_after_s = static_cast<double>(v);
                                      // Records that a time was given, since its value alone could
                                      // not show that: 10 may be typed or be the default. The
                                      // check after the parsing loop needs this to refuse the
                                      // option without its scenario.
                                      o.mains_failure_timed = true;
                                      return std::string();
                                  })},
        {"--outage-s", number("needs seconds from 1 to 86400", 1, 86400,
                              [](Options& o, long v) {
                                  o.mains_failure.outage_s = static_cast<double>(v);
                                  o.mains_failure_timed = true;
                                  return std::string();
                              })},
        {"--framing",
         [](Options& o, const std::string& v) {
             const auto framing = norv::parse_framing(v);
             if (!framing) return "needs 8N1, 8E1, 8O1 or 8N2, got \"" + v + "\"";
             // Framing is kept among the fault options although it applies to the whole line; main
             // and char_time_s read it from there.
             o.faults.framing = *framing;
             return std::string();
         }},
        {"--turnaround-ms", number("needs milliseconds from 0 to 60000", 0, 60000,
                                   [](Options& o, long v) {
                                       o.faults.turnaround_ms = v;
                                       return std::string();
                                   })},
        {"--delay-every", every(&FaultOptions::delay_every)},
        {"--delay-ms", number("needs milliseconds from 0 to 600000", 0, 600000,
                              [](Options& o, long v) {
                                  o.faults.delay_ms = v;
                                  return std::string();
                              })},
        {"--noise-every", every(&FaultOptions::noise_every)},
        {"--noise-bytes", number("needs a byte count from 1 to 65536", 1, 65536,
                                 [](Options& o, long v) {
                                     // At least 1, because a burst is switched on by --noise-every
                                     // and not by its length.
                                     o.faults.noise_bytes = v;
                                     return std::string();
                                 })},
    };
    return table;
}

}  // namespace

ParseResult parse_options(int argc, char** argv) {
    ParseResult result;
    Options& o = result.options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline_value = false;
        // Splits "--name=value" at the first equals sign, so "--unit-image=2=a.json" leaves
        // "2=a.json" for the setter. Arguments without the leading dashes stay whole and end up as
        // unknown.
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            has_inline_value = true;
        }
        // Shared by the options that take no value. An inline value is an error even when it is
        // empty, as in "--echo=".
        auto flag = [&](bool& field) {
            if (has_inline_value) {
                result.error = arg + " takes no value";
                return;
            }
            field = true;
        };
        if (arg == "--echo") {
            flag(o.faults.echo);
        } else if (arg == "--pace") {
            flag(o.faults.pace);
        } else if (arg == "--verbose") {
            flag(o.verbose);
        } else if (arg == "--report-exchanges") {
            flag(o.report_exchanges);
        } else if (arg == "--help" || arg == "-h") {
            flag(o.help);
        } else if (auto it = valued_options().find(arg); it != valued_options().end()) {
            // An inline value counts even when empty, so "--port=" reaches the setter and is
            // refused there instead of swallowing the next argument.
            if (!has_inline_value) {
                if (i + 1 >= argc) {
                    result.error = arg + " needs a value";
                    return result;
                }
                // Takes the next argument whatever it looks like and moves `i` past it. "--port
                // --echo" therefore names a device called "--echo" and does not turn echo on.
                value = argv[++i];
            }
            // The setter gives only the reason; the option name is put in front here, so setter
            // messages should read on from it, like "needs a file name".
            if (std::string why = it->second(o, value); !why.empty()) result.error = arg + " " + why;
        } else {
            result.error = "unknown argument \"" + arg + "\"";
        }
        // Stops at the first error. `options` may then be partly filled, so callers must look at
        // `error` first, as main does.
        if (!result.error.empty()) return result;
    }
    // These rules wait for the end of the loop because "--outage-s 30" may come before "--scenario
    // mains-failure". As an else-if chain they report one conflict at a time.
    if (o.mains_failure_timed && o.scenario != "mains-failure")
        result.error = "--fail-after-s and --outage-s time --scenario mains-failure only";
    else if (!o.tcp.empty() && !o.port.empty())
        result.error = "--tcp and --port are two places to serve; give one";
    else if (o.faults.drop_connection_after != 0 && o.tcp.empty())
        result.error = "--drop-connection-after needs --tcp";
    return result;
}

// A --units list takes precedence over --unit. The result has at least one element, which main
// depends on when it calls front().
std::vector<int> served_units(const Options& options) {
    return options.units.empty() ? std::vector<int>{options.unit} : options.units;
}

// The bits per character come from the framing, so parity or a second stop bit lengthens the time:
// 11 bits instead of 10 at the same speed.
double char_time_s(const Options& options) { return norv::char_time(options.baud, options.faults.framing.bits()); }

long split_pause_us(const Options& options) {
    // Zero is a pause the user may ask for, so only a negative value selects the derived one.
    // --split-pause-us accepts 0 to 1000000 and cannot produce a negative itself.
    if (options.faults.split_pause_us >= 0) return options.faults.split_pause_us;
    // One character; above 19200 Bd the 1.5-character limit is fixed at 750 us.
    return options.baud > 19200 ? 500 : std::lround(char_time_s(options) * 1e6);
}

// The ranges, defaults and option names in this text are written by hand. A change in
// valued_options, parse_options or split_pause_us needs the same change here, since nothing ties
// the two together.
std::string usage_text() {
    return R"(usage: pelmora-upssim [options]
Modbus RTU slave standing in for the modular UPS.
Without --port it creates a pseudo-terminal and prints "PTY <slave path>" on stdout.

  --port PATH            serve this serial device instead of a pseudo-terminal
  --tcp HOST:PORT        serve RTU frames over TCP instead, as a serial device server
                         in raw TCP mode does ([::1]:PORT for IPv6; port 0: any free
                         one); prints "TCP <host>:<port>" on stdout. One master at a
                         time: a second connection meanwhile is closed at once
  --baud N               line speed (default 9600)
  --unit N               unit address 1..247 (default 1)
  --image FILE           JSON object {"address": value, ...} over the built-in image
  --verbose              log every request and answer in hex on stderr
fault injection (requests are counted from 1; N hits requests N, 2N, ...):
  --drop-every N         no answer
  --bad-crc-every N      answer with a corrupted CRC
  --exception-every N    answer with an exception (--exception-code, default 2)
  --exception-at ADDR    exception for every request touching ADDR (repeatable)
  --exception-code C     exception code for the two options above (default 2)
  --garbage-every N      garbage bytes FF 00 5A A5 before the answer
  --split-every N        answer in 3 pieces with pauses between them
  --split-pause-us US    that pause (default one character time, 1041 us at
                         9600 Bd; 500 us above 19200 Bd)
  --foreign-every N      the request 0B 03 00 00 00 01 84 A0 right before the answer
  --echo                 echo each request first, as a two-wire RS-485 line does
  --refuse-write ADDR    writes touching ADDR answer exception 2 (repeatable)
  --delay-every N        a late answer: it starts --delay-ms after the request (with
                         --pace, after the request's bytes and the frame gap)
  --delay-ms MS          that delay, in place of the turnaround (default 1500, past
                         the host's default timeout)
  --noise-every N        a burst of pseudo-random noise before the answer
  --noise-bytes B        bytes in that burst (default 2048)
  --drop-connection-after N
                         with --tcp: close each master's connection when its Nth
                         request comes, without answering it
Faults combine. On the line: echo, noise, garbage, foreign request, then the answer.
A dropped request is not carried out; only its echo is heard.
several units and moving values:
  --units N,N,...        serve each of these unit addresses, each with an image of its
                         own (a parallel system: 30060/30061 count the units, the first
                         is the inverter master)
  --unit-image U=FILE    that unit's image file, over the shared one (repeatable)
  --scenario NAME        values that change over time:
                           load           the load swings between 10 % and 70 % (60 s)
                           mains-failure  on mains, then an outage: input and bypass
                                          at 0 V, rectifier stopped, on battery, not
                                          charging, mains and bypass alarms raised,
                                          the battery discharging (its voltage
                                          sagging, the backup time falling a minute
                                          a minute at the load, the charge with it);
                                          then mains again: alarms cleared, rectifier
                                          working on input, the battery recharging
                                          over minutes (5 A a group, the charge
                                          climbing about 0.4 % a minute, the voltage
                                          rising to float), then floating as before
  --fail-after-s S       mains-failure: seconds on mains before the outage (default 10)
  --outage-s S           mains-failure: seconds on battery (default 60)
  --scenario-speed K     run the scenario K times faster (default 1): its seconds
                         above are the scenario's own
holding registers 0 to 999 are served and take writes (functions 3, 6 and 16);
--refuse-write ADDR makes every write touching ADDR answer exception 2.
line timing:
  --pace                 bytes take their time on the wire, as on a real line: an
                         answer starts after the request's bytes, a 3.5-character
                         frame gap and the turnaround, and its bytes follow one
                         character time apart (bits per character / baud)
  --framing F            8N1, 8E1, 8O1 or 8N2 (default 8N1): 10 or 11 bits a character
  --turnaround-ms MS     with --pace, the UPS's time to answer (default 5)
  --report-exchanges     each time a master closes the line (and at the end), print
                         on stdout "EXCHANGES requests=N span_us=S reaction_us=R":
                         its requests, the time from the first to the last byte of
                         its last answer, and the median time from an answer's last
                         byte to its next request
  --help                 this text
)";
}

}  // namespace upssim
