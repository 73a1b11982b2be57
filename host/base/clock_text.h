// Wall-clock times as the host prints and stores them.
#pragma once

#include <chrono>
#include <string>

namespace pelhost {

using WallClock = std::chrono::system_clock;

// The one form of a time the host writes itself: local time with the zone's offset, ISO 8601,
// "2026-12-17T14:00:50+08:00", in JSON and the history's listings.
std::string iso_time_text(WallClock::time_point when);

// The same with a space for the T, "2026-12-17 14:00:50+08:00", on screens.
std::string local_time_text(WallClock::time_point when);

// Local time of day with milliseconds, "14:05:07.123", for frame dumps.
std::string time_of_day_text(WallClock::time_point when);

// UTC with milliseconds, "2026-03-09T13:05:07.123Z", for stored records.
std::string utc_stamp_text(WallClock::time_point when);

}  // namespace pelhost
