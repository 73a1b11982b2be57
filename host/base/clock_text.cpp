#include "host/base/clock_text.h"

#include <cstdio>
#include <ctime>

namespace pelhost {

namespace {

struct Split {
    std::tm fields;
    int millis;
};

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

std::string local_time_text(WallClock::time_point when) {
    const Split s = split(when, false);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &s.fields);
    return text;
}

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
