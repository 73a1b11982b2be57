// The times the host writes itself, in zones east and west of Greenwich, at whole and part
// hours, and on both sides of a summer-time change. The zones are POSIX TZ rules, so no zone
// files are needed; the instants are worked out by hand from the calendar.
#include "host/base/clock_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace pelhost {
namespace {

// TZ set for a test's span, and back after.
class ZoneFor {
public:
    explicit ZoneFor(const char* zone) {
        if (const char* now = std::getenv("TZ")) before_ = now;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneFor() {
        if (before_)
            ::setenv("TZ", before_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneFor(const ZoneFor&) = delete;
    ZoneFor& operator=(const ZoneFor&) = delete;

private:
    std::optional<std::string> before_;
};

// 2026-12-17 is day 20804 since 1970 (56 years with 14 leap days, then 350 days): 06:00:50 UTC.
constexpr long long kWinter = 20804LL * 86400 + 6 * 3600 + 50;
// 2026-01-04 is day 20457: 23:04:05 UTC.
constexpr long long kNewYear = 20457LL * 86400 + 23 * 3600 + 4 * 60 + 5;
// 2026-07-01 is day 20635: 00:04:05 UTC.
constexpr long long kSummer = 20635LL * 86400 + 4 * 60 + 5;

TEST(ClockText, LocalTimeWithTheZonesOffsetZeroPadded) {
    struct Case {
        const char* zone;
        long long utc_seconds;
        const char* iso;
    };
    // clang-format off
    const Case cases[] = {
        {"CST-8",                       kWinter,  "2026-12-17T14:00:50+08:00"},
        {"UTC0",                        kWinter,  "2026-12-17T06:00:50+00:00"},
        {"NPT-5:45",                    kNewYear, "2026-01-05T04:49:05+05:45"},  // the next day
        {"NST+3:30",                    kNewYear, "2026-01-04T19:34:05-03:30"},
        {"CET-1CEST,M3.5.0,M10.5.0/3",  kSummer,  "2026-07-01T02:04:05+02:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3",  kWinter,  "2026-12-17T07:00:50+01:00"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.iso);
        const ZoneFor zone(c.zone);
        const WallClock::time_point when{std::chrono::seconds(c.utc_seconds) + std::chrono::milliseconds(987)};
        EXPECT_EQ(iso_time_text(when), c.iso);
        std::string on_screen = c.iso;
        on_screen[10] = ' ';
        EXPECT_EQ(local_time_text(when), on_screen);
    }
}

}  // namespace
}  // namespace pelhost
