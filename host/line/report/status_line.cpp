/*
 * Builds the one-line summary piece by piece from the counters and a link reading made beforehand,
 * so no clock arithmetic happens here. Listening and polling lines open differently, and the
 * resynced count belongs to polling alone.
 */
#include "host/line/report/status_line.h"

#include <sstream>

#include "host/base/clock_text.h"

namespace pelhost {

std::string status_line(const LinkCounters& c, const StatusContext& context) {
    std::ostringstream out;
    if (c.listening) {
        out << context.line << " unit " << context.unit << " (listening): " << c.requests_heard << " requests, "
            << c.answers_heard << " answers, " << c.taken << " taken, " << c.skipped << " skipped, ";
    } else {
        out << context.line << " unit " << context.unit << ": " << c.sent << " sent, " << c.answered << " answered, "
            << c.timeouts << " timeouts, ";
    }
    out << c.line_failures << " line failures";
    if (c.line_failures > 0 && !c.last_line_failure.empty()) out << " (last: " << c.last_line_failure << ")";
    out << ", " << c.crc_errors << " CRC errors, " << c.rejected << " rejected, " << c.exceptions << " exceptions";
    // Depends on the text and not on the count, and must directly follow the exceptions figure it
    // explains.
    if (!c.last_refusal.empty()) out << " (last: " << c.last_refusal << ")";
    out << ", " << c.garbage_bytes << " garbage bytes, ";
    if (!c.listening) out << c.resynced << " resynced, ";
    out << c.cycles << " cycles, "
        << "last answer " << (c.last_answer_wall ? local_time_text(*c.last_answer_wall) : "never");
    // A link still waiting for its first answer is not lost, so it adds nothing here.
    if (context.link.lost()) out << ", " << link_text(context.link);
    return out.str();
}

}  // namespace pelhost
