// history FILE --csv: the stored records as a table, each row's time the record's own in the
// zone's local time with its offset, limited by --from, --to and --signals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "e2e_support.h"

namespace e2e {
namespace {

// A time the listing shows in UTC ("2026-03-09T13:05:07+00:00") eight hours east, as
// "2026-03-09T21:05:07+08:00", with `fraction` (".999") after the seconds when given.
std::string eight_hours_east(const std::string& shown, const char* fraction = "") {
    std::tm fields{};
    if (std::sscanf(shown.c_str(), "%d-%d-%dT%d:%d:%d+00:00", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6)
        return "not a listed UTC time: " + shown;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const std::time_t east = ::timegm(&fields) + 8 * 3600;
    std::tm shifted{};
    ::gmtime_r(&east, &shifted);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &shifted);
    return std::string(text) + fraction + "+08:00";
}

// The zone the host's children run in, for one test.
class ChildZone {
public:
    explicit ChildZone(const char* tz) {
        if (const char* was = std::getenv("TZ")) was_ = was;
        ::setenv("TZ", tz, 1);
    }
    ~ChildZone() {
        if (was_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", was_.c_str(), 1);
    }

private:
    std::string was_;
};

TEST(HistoryCsv, TableOfTheRecordsWithinTheRange) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    // Two seconds apart, so that each record has a second of its own however late a cycle
    // closes within its tick (the listing shows whole seconds), and --from and --to can pick
    // the middle one.
    const Finished poll = run(host_command({"--cycles", "3", "--interval", "2000", "--history", db}));
    ASSERT_EQ(poll.exit_status, 0) << poll.err;
    Finished list;
    {
        const ChildZone utc("UTC0");
        list = run({kHost, "history", db});
    }
    ASSERT_EQ(list.exit_status, 0) << list.err;
    std::vector<std::string> stamps;
    for (const std::string& row : text_lines(list.out)) {
        char stamp[64] = {};
        if (std::sscanf(row.c_str(), "%*d %*d %63s", stamp) == 1) stamps.push_back(stamp);
    }
    ASSERT_EQ(stamps.size(), 3u) << list.out;

    const ChildZone zone("UTC-8");  // POSIX: eight hours east
    // The built-in image: output A current 182 in tenths of an ampere, run state 1 (on mains).
    const std::string header = "time,device_id,整机数据-输出A相电流,整机状态数据-运行状态\r\n";
    const auto row = [&](std::size_t i) { return eight_hours_east(stamps[i]) + ",1,18.2,市电状态\r\n"; };
    const std::vector<std::string> picked = {"--signals", "输出A相电流,整机状态数据-运行状态"};
    const auto csv = [&](std::vector<std::string> more) {
        std::vector<std::string> argv = {kHost, "history", db, "--csv"};
        argv.insert(argv.end(), more.begin(), more.end());
        return run(argv);
    };

    const Finished all = csv(picked);
    EXPECT_EQ(all.exit_status, 0) << all.err;
    EXPECT_EQ(all.out, header + row(0) + row(1) + row(2));

    // The middle record alone: --from in UTC, --to in the local zone, to the millisecond.
    auto middle = picked;
    middle.insert(middle.end(), {"--from", stamps[1], "--to", eight_hours_east(stamps[1], ".999")});
    const Finished one = csv(middle);
    EXPECT_EQ(one.exit_status, 0) << one.err;
    EXPECT_EQ(one.out, header + row(1));

    // By ASCII names, the header names them so: output A current, run state.
    const Finished ascii = csv({"--signals", "output.l1.current,run.state"});
    EXPECT_EQ(ascii.exit_status, 0) << ascii.err;
    EXPECT_EQ(ascii.out, "time,device_id,output.l1.current,run.state\r\n" + row(0) + row(1) + row(2));

    auto none = picked;
    // After every record, and within a 32-bit time_t, as the controller's CPU has it.
    none.insert(none.end(), {"--from", "2037-12-31"});
    EXPECT_EQ(csv(none).out, header);

    // Every signal: the header names them all, every row has a field for each.
    const Finished whole = csv({});
    EXPECT_EQ(whole.exit_status, 0) << whole.err;
    const auto lines = text_lines(whole.out);
    ASSERT_EQ(lines.size(), 4u);
    const auto fields = [](const std::string& line) { return std::count(line.begin(), line.end(), ',') + 1; };
    EXPECT_GT(fields(lines[0]), 200);
    EXPECT_NE(lines[0].find(",整机数据-输出A相电流"), std::string::npos);
    for (const std::string& line : lines) EXPECT_EQ(fields(line), fields(lines[0])) << line;
}

TEST(HistoryCsv, RefusesWhatItCannotDoBeforeWritingAnything) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    ASSERT_EQ(run(host_command({"--cycles", "1", "--history", db})).exit_status, 0);
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"--csv", "--signals", "A相电流"}, "\"A相电流\" is part of 3 signals"},
        {{"--csv", "--signals", "no-such-signal"}, "no signal is named or contains \"no-such-signal\""},
        {{"--csv", "--from", "yesterday"}, "--from needs a time as"},
        {{"--csv", "--to", "2026-02-30"}, "--to needs a time as"},
        {{"--from", "2026-12-17"}, "--from requires --csv"},
        {{"--csv", "--render"}, "excludes"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kHost, "history", db};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.said);
        const Finished refused = run(argv);
        EXPECT_EQ(refused.exit_status, 2) << refused.err;
        EXPECT_TRUE(refused.out.empty()) << refused.out;
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
    }
}

}  // namespace
}  // namespace e2e
