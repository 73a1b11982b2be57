/*
 * Builds the one-line summary from the counters and works out the silence itself, from the times
 * and the limit in the context.
 */
#include "host/line/status_line.h"

#include <sstream>

#include "host/base/clock_text.h"

namespace pelhost {

std::string status_line(const LinkCounters& c, const StatusContext& context) {
    std::ostringstream out;
    if (c.listening) {
        out << context.line << " unit " << context.unit << " (listening): " << c.requests_heard << " requests, "
            << c.answers_heard << " answers, " << c.taken << " taken, " << c.skipped << " skipped, " << c.crc_errors
            << " CRC errors, " << c.rejected << " rejected, " << c.exceptions << " exceptions";
    } else {
        out << context.line << " unit " << context.unit << ": " << c.sent << " sent, " << c.answered << " answered, "
            << c.timeouts << " timeouts, " << c.crc_errors << " CRC errors, " << c.rejected << " rejected, "
            << c.exceptions << " exceptions";
    }
    if (!c.last_refusal.empty()) out << " (last: " << c.last_refusal << ")";
    out << ", " << c.garbage_bytes << " garbage bytes, ";
    if (!c.listening) out << c.resynced << " resynced, ";
    out << c.cycles << " cycles, "
        << "last answer " << (c.last_answer_wall ? local_time_text(*c.last_answer_wall) : "never");
    // Before the first answer the silence counts from the start, so a unit that never answers is
    // reported too. The wall time printed above plays no part in this.
    const auto quiet_since = c.last_answer ? *c.last_answer : context.started;
    const auto quiet = context.now - quiet_since;
    // The limit itself already counts as stale. The cast drops the fraction: a silence of 12.9 s
    // prints as 12 s.
    if (quiet >= context.stale_after)
        out << ", no answer for " << std::chrono::duration_cast<std::chrono::seconds>(quiet).count() << " s";
    return out.str();
}

}  // namespace pelhost
