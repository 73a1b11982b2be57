// Wall-clock times as the host prints and stores them.
#pragma once

#include <chrono>
#include <string>

namespace pelhost {

using WallClock = std::chrono::system_clock;

// Local time, "2026-03-09 14:05:07".
std::string local_time_text(WallClock::time_point when);

// Local time of day with milliseconds, "14:05:07.123", for frame dumps.
std::string time_of_day_text(WallClock::time_point when);

// UTC with milliseconds, "2026-03-09T13:05:07.123Z", for stored records.
std::string utc_stamp_text(WallClock::time_point when);

}  // namespace pelhost
