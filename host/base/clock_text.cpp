/*
 * Turns a system clock time into text. Each formatter first has split() break the time into
 * calendar fields and milliseconds, in local time or UTC, and then prints those fields. The two
 * forms that carry a zone offset share offset_time_text() and differ only in the separator they
 * pass.
 */
#include "host/base/clock_text.h"

#include <cstdio>
#include <ctime>

namespace pelhost {

namespace {

struct Split {
    std::tm fields;
    int millis;
};

// std::tm holds nothing finer than a second, so the milliseconds are kept beside it: 1500 ms since
// the epoch gives second 1 and millis 500.
Split split(WallClock::time_point when, bool utc) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
    Split s{};
    s.millis = static_cast<int>(since_epoch.count() % 1000);
    if (utc)
        ::gmtime_r(&seconds, &s.fields);
    else
        ::localtime_r(&seconds, &s.fields);
    return s;
}

}  // namespace

namespace {

std::string offset_time_text(WallClock::time_point when, char separator) {
    const Split s = split(when, false);
    char date[32];
    std::strftime(date, sizeof(date), "%Y-%m-%d", &s.fields);
    char time[32];
    std::strftime(time, sizeof(time), "%H:%M:%S", &s.fields);
    // strftime's %z has no colon ("+0800"); ISO 8601's extended form has one.
    const long offset_minutes = s.fields.tm_gmtoff / 60;
    // The sign is printed by itself, so hours and minutes come from the magnitude: -210 minutes
    // gives '-', 210 / 60 = 3 and 210 % 60 = 30, printed as -03:30.
    const long minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char offset[16];
    std::snprintf(offset, sizeof(offset), "%c%02d:%02d", offset_minutes < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60 % 100), static_cast<int>(minutes % 60));
    return std::string(date) + separator + time + offset;
}

}  // namespace

std::string iso_time_text(WallClock::time_point when) { return offset_time_text(when, 'T'); }

std::string local_time_text(WallClock::time_point when) { return offset_time_text(when, ' '); }

std::string time_of_day_text(WallClock::time_point when) {
    const Split s = split(when, false);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", s.fields.tm_hour, s.fields.tm_min, s.fields.tm_sec,
                  s.millis);
    return text;
}

std::string utc_stamp_text(WallClock::time_point when) {
    const Split s = split(when, true);
    char date[24];
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &s.fields);
    char text[40];
    std::snprintf(text, sizeof(text), "%s.%03dZ", date, s.millis);
    return text;
}

}  // namespace pelhost
