// The history round trip: the records stored are the ones published, and rendering them
// from the database gives the documents the host printed while polling.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "e2e_support.h"

namespace e2e {
namespace {

// The zone the host runs in, for a test's span.
class HostZone {
public:
    explicit HostZone(const char* zone) { ::setenv("TZ", zone, 1); }
    ~HostZone() { ::unsetenv("TZ"); }
    HostZone(const HostZone&) = delete;
    HostZone& operator=(const HostZone&) = delete;
};

TEST(History, StoresExactlyThePublishedRecords) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    const Finished poll = run(host_command({"--cycles", "3", "--device-id", "7", "--history", db}));
    ASSERT_FALSE(poll.killed_by_watchdog) << poll.err;
    ASSERT_EQ(poll.exit_status, 0) << poll.err;
    const auto printed = json_lines(poll.out);
    ASSERT_EQ(printed.size(), 3u);

    // Times are listed in the host's zone with its offset.
    const HostZone zone("CST-8");
    const Finished list = run({kHost, "history", db});
    ASSERT_EQ(list.exit_status, 0) << list.err;
    auto rows = text_lines(list.out);
    ASSERT_EQ(rows.size(), 4u) << list.out;
    EXPECT_EQ(rows.front(), "id device_id stored_at bytes") << "the columns named first";
    rows.erase(rows.begin());
    long long previous_id = 0;
    std::vector<std::string> stamps;
    for (const std::string& line : rows) {
        // id, device id, time stored ("2026-12-17T14:00:50+08:00"), size
        char stamp[64] = {};
        long long id = 0, device = 0, size = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld %lld %63s %lld", &id, &device, stamp, &size), 4) << line;
        EXPECT_GT(id, previous_id) << "in the order stored";
        previous_id = id;
        EXPECT_EQ(device, 7);
        EXPECT_EQ(size, 235) << "a whole record";
        EXPECT_EQ(std::string(stamp).size(), 25u) << stamp;
        EXPECT_EQ(stamp[10], 'T');
        EXPECT_EQ(std::string(stamp).substr(19), "+08:00");
        stamps.emplace_back(stamp);
    }

    const Finished rendered = run({kHost, "history", db, "--render"});
    ASSERT_EQ(rendered.exit_status, 0) << rendered.err;
    const auto stored = json_lines(rendered.out);
    ASSERT_EQ(stored.size(), printed.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        EXPECT_EQ(stored[i]["device_id"].asInt(), 7);
        EXPECT_EQ(stored[i]["stored_at"].asString(), stamps[i]) << "the listing's time";
        EXPECT_TRUE(stored[i]["document"] == printed[i])
            << "rendered from the database: " << stored[i]["document"][kUpdateTime].asString()
            << ", printed: " << printed[i][kUpdateTime].asString();
    }
}

// Rendered later, a record is stamped with the time of the load, which the renderer replaces
// with the record's own wherever the document writes it: here a record made to say it was
// closed years ago, in a second no load can fall in.
TEST(History, ARecordRenderedLaterKeepsItsOwnUpdateTime) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    const Finished poll = run(host_command({"--cycles", "1", "--history", db}));
    ASSERT_EQ(poll.exit_status, 0) << poll.err;
    const auto printed = json_lines(poll.out);
    ASSERT_EQ(printed.size(), 1u);

    // The record's update time (7 bytes at 228: year low, high, month, day, hour, minute,
    // second) set to 2020-01-02 03:04:05.
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    const int changed = sqlite3_exec(
        handle, "UPDATE records SET record = substr(record, 1, 228) || x'E4070102030405' || substr(record, 236)",
        nullptr, nullptr, nullptr);
    const std::string why = sqlite3_errmsg(handle);
    sqlite3_close(handle);
    ASSERT_EQ(changed, SQLITE_OK) << why;

    const Finished rendered = run({kHost, "history", db, "--render"});
    ASSERT_EQ(rendered.exit_status, 0) << rendered.err;
    const auto stored = json_lines(rendered.out);
    ASSERT_EQ(stored.size(), 1u);
    Json::Value document = stored[0]["document"];
    EXPECT_EQ(document[kUpdateTime].asString(), "2020-1-2 3:4:5");
    Json::Value expected = printed[0];
    expected[kUpdateTime] = "2020-1-2 3:4:5";
    EXPECT_TRUE(document == expected) << "nothing else differs";
}

// Someone who may read the file but not write it, nor the folder it is in: the listing must not
// need the write-ahead log's shared-memory file that SQLite would make beside it.
TEST(History, ListsAFileItMayOnlyRead) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    const Finished poll = run(host_command({"--cycles", "2", "--history", db}));
    ASSERT_EQ(poll.exit_status, 0) << poll.err;
    ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
    const std::string folder = db.substr(0, db.rfind('/'));
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    std::vector<std::string> argv = {kHost, "history", db};
    if (::geteuid() == 0) {
        // Root may write anything: list as nobody. Without a way to, or where nobody cannot
        // reach the program, there is no reader to be.
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        const Finished probe =
            run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kHost, "--version"});
        if (probe.exit_status != 0) {
            ::chmod(folder.c_str(), 0755);
            GTEST_SKIP() << "cannot run the host as another user here: " << probe.err;
        }
    }
    const Finished list = run(argv);
    ::chmod(folder.c_str(), 0755);
    ASSERT_EQ(list.exit_status, 0) << list.err;
    EXPECT_EQ(text_lines(list.out).size(), 3u) << list.out;
    EXPECT_EQ(list.err, "");
}

// Seconds since the epoch of a listed time ("2026-12-17T14:00:50+08:00"); -1 for another text.
long long stamp_s(const std::string& stamp) {
    std::tm parts{};
    char sign = 0;
    int offset_hours = 0, offset_minutes = 0, end = 0;
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &sign, &offset_hours, &offset_minutes, &end) != 9 ||
        static_cast<std::size_t>(end) != stamp.size() || (sign != '+' && sign != '-'))
        return -1;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const long long east = (offset_hours * 60 + offset_minutes) * 60 * (sign == '-' ? -1 : 1);
    return static_cast<long long>(::timegm(&parts)) - east;
}

// A keep of one second on a 50 ms tick: after 80 cycles only the records within a second of
// the newest are left, the newest all of them in order (ids up to 80, none missing), and
// polling lost no cycle and no answer to the deleting. --stats shows what is left and the
// keep; a later run without a keep takes it out of the file and deletes nothing.
TEST(History, KeepsOnlyTheRecordsWithinTheKeep) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    const Finished poll = run(host_command({"--cycles", "80", "--history", db, "--history-keep", "1s"}));
    ASSERT_FALSE(poll.killed_by_watchdog) << poll.err;
    ASSERT_EQ(poll.exit_status, 0) << poll.err;
    EXPECT_EQ(json_lines(poll.out).size(), 80u);
    auto counters = final_counters(poll.err);
    EXPECT_EQ(counters["cycles"], 80) << poll.err;
    EXPECT_EQ(counters["timeouts"], 0) << poll.err;
    EXPECT_EQ(poll.err.find("not stored"), std::string::npos) << poll.err;

    const Finished list = run({kHost, "history", db});
    ASSERT_EQ(list.exit_status, 0) << list.err;
    auto rows = text_lines(list.out);
    ASSERT_GE(rows.size(), 2u) << list.out;
    rows.erase(rows.begin());
    std::vector<long long> ids;
    std::vector<std::string> stamps;
    for (const std::string& line : rows) {
        char stamp[64] = {};
        long long id = 0, device = 0, size = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld %lld %63s %lld", &id, &device, stamp, &size), 4) << line;
        ids.push_back(id);
        stamps.emplace_back(stamp);
    }
    EXPECT_GT(ids.front(), 1) << "the oldest records were deleted: " << list.out;
    EXPECT_EQ(ids.back(), 80);
    EXPECT_EQ(ids.back() - ids.front() + 1, static_cast<long long>(ids.size())) << "none within the keep deleted";
    // Within a second of the newest, in whole seconds as listed.
    const long long newest = stamp_s(stamps.back());
    ASSERT_GT(newest, 0) << stamps.back();
    for (const std::string& stamp : stamps) EXPECT_GE(stamp_s(stamp), newest - 1) << stamp;

    const Finished stats = run({kHost, "history", db, "--stats"});
    ASSERT_EQ(stats.exit_status, 0) << stats.err;
    const auto lines = text_lines(stats.out);
    ASSERT_EQ(lines.size(), 5u) << stats.out;
    EXPECT_EQ(lines[0], "records " + std::to_string(ids.size()));
    EXPECT_EQ(lines[1], "first " + stamps.front());
    EXPECT_EQ(lines[2], "last " + stamps.back());
    EXPECT_EQ(lines[3].rfind("size ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "keep 1s");

    const Finished again = run(host_command({"--cycles", "1", "--history", db}));
    ASSERT_EQ(again.exit_status, 0) << again.err;
    const Finished after = run({kHost, "history", db, "--stats"});
    const auto later = text_lines(after.out);
    ASSERT_EQ(later.size(), 5u) << after.out;
    EXPECT_EQ(later[0], "records " + std::to_string(ids.size() + 1)) << "nothing deleted without a keep";
    EXPECT_EQ(later[4], "keep none (nothing is deleted)");
}

}  // namespace
}  // namespace e2e
