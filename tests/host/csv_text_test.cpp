// The times and fields of history --csv: every form of TIME read as the same instant, times
// written in the zone's local time with its offset, fields quoted as RFC 4180 asks.
#include "host/cli/history/csv_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "host/base/clock_text.h"

namespace pelhost {
namespace {

// 2026-12-17T06:00:50Z: 2026-01-01 is 1767225600 s, and 17 December its 351st day.
constexpr std::int64_t kInstant = (1767225600LL + 350 * 86400 + 6 * 3600 + 50) * 1000;

// The local zone for one test, as TZ names it (POSIX: "UTC-8" is 8 hours east).
class Zone {
public:
    explicit Zone(const char* tz) {
        if (const char* was = std::getenv("TZ")) was_ = was;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        if (was_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", was_.c_str(), 1);
        ::tzset();
    }

private:
    std::string was_;
};

TEST(CsvText, ReadsEveryFormOfTime) {
    const Zone zone("UTC-8");
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        {"2026-12-17T14:00:50+08:00", kInstant},
        {"2026-12-17T06:00:50Z", kInstant},
        {"2026-12-17T06:00:50.250Z", kInstant + 250},
        {"2026-12-17T06:00:50.5Z", kInstant + 500},
        {"2026-12-17T00:30:50-05:30", kInstant},
        {"2026-12-17T1400+0800", std::nullopt},  // the basic form is not read
        {"2026-12-17T14:00:50+0800", kInstant},
        {"2026-12-17T14:00:50", kInstant},  // local time, 8 hours east
        {"2026-12-17 14:00:50", kInstant},
        {"2026-12-17 14:00", kInstant - 50 * 1000},
        {"2026-12-17", kInstant - (6 * 3600 + 50 + 8 * 3600) * 1000LL},
        {"2026-02-30", std::nullopt},
        {"2026-12-17T24:00", std::nullopt},
        {"2026-12-17T14:00:50+8", std::nullopt},
        {"2026-12-17T14:00:50.Z", std::nullopt},
        {"17/12/2026", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_csv_time(c.text), c.ms);
    }
}

TEST(CsvText, WritesLocalTimeWithTheZonesOffset) {
    struct Case {
        const char* tz;
        const char* text;
    };
    const Case cases[] = {
        {"UTC-8", "2026-12-17T14:00:50+08:00"},
        {"UTC0", "2026-12-17T06:00:50+00:00"},
        {"EST5", "2026-12-17T01:00:50-05:00"},
        {"IST-5:30", "2026-12-17T11:30:50+05:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        const Zone zone(c.tz);
        EXPECT_EQ(iso_time_text(WallClock::time_point(std::chrono::milliseconds(kInstant + 999))), c.text);
    }
}

TEST(CsvText, QuotesFieldsThatNeedIt) {
    EXPECT_EQ(csv_field("220"), "220");
    EXPECT_EQ(csv_field("整机数据-输出A相电流"), "整机数据-输出A相电流");
    EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
    EXPECT_EQ(csv_field("say \"on\""), "\"say \"\"on\"\"\"");
    EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(csv_field("cr\r"), "\"cr\r\"");
}

}  // namespace
}  // namespace pelhost
