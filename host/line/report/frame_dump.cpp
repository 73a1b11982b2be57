/*
 * Formats a run of bytes as a time stamp, a direction mark and hex pairs.
 */
#include "host/line/report/frame_dump.h"

#include "host/base/clock_text.h"

namespace pelhost {

std::string dump_line(Direction direction, const uint8_t* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line = time_of_day_text(WallClock::now());
    line += direction == Direction::sent ? " >" : " <";
    for (std::size_t i = 0; i < length; ++i) {
        line += ' ';
        // High four bits first: 0x83 gives kDigits[8] and then kDigits[3].
        line += kDigits[bytes[i] >> 4];
        line += kDigits[bytes[i] & 0x0F];
    }
    return line;
}

}  // namespace pelhost
