/*
 * Picks at most one piece of advice from a link's counters: two guards return nothing, then the
 * first matching case wins, from echoed requests to silence to bytes that form no answer.
 */
#include "host/line/report/line_hint.h"

namespace pelhost {

std::optional<std::string> line_hint(const LinkCounters& c, const HintContext& context) {
    // A listening line says what it hears itself.
    if (c.listening || c.answered > 0 || c.exceptions > 0) return std::nullopt;
    // The three kinds of failure add up: with the default of 3, two timeouts and one CRC error are
    // enough.
    if (c.timeouts + c.crc_errors + c.rejected < context.after_failures) return std::nullopt;
    const std::string who = "unit " + std::to_string(context.unit) + " on " + context.port;
    // Must come first: with echo_seen set, either case below would blame the line speed or the
    // wires instead.
    if (c.echo_seen)
        return "our own requests come back from " + context.port +
               " ahead of any answer: a two-wire adapter echoes what it sends; add --echo";
    if (c.received_bytes == 0)
        return "nothing answers from " + who +
               ": check the unit address (--unit), the line speed and framing (--baud, --framing: the UPS's Modbus "
               "RTU settings), and the A/B wires (swap them)" +
               (context.echo_option ? "; with --echo not even our own request came back, so this adapter does not "
                                      "echo: leave --echo out"
                                    : "");
    return "bytes arrive from " + who +
           " but form no answer: check the line speed and framing (--baud, --framing) and " +
           "the A/B wires (swapped wires garble every byte)" +
           (context.echo_option ? "; if the adapter does not echo, leave --echo out"
                                : "; a two-wire adapter that echoes needs --echo");
}

}  // namespace pelhost
