// The history round trip: the records stored are the ones published, and rendering them
// from the database gives the documents the host printed while polling.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "e2e_support.h"

namespace e2e {
namespace {

TEST(History, StoresExactlyThePublishedRecords) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    const Finished poll = run(host_command({"--cycles", "3", "--device-id", "7", "--history", db}));
    ASSERT_FALSE(poll.killed_by_watchdog) << poll.err;
    ASSERT_EQ(poll.exit_status, 0) << poll.err;
    const auto printed = json_lines(poll.out);
    ASSERT_EQ(printed.size(), 3u);

    const Finished list = run({kHost, "history", db});
    ASSERT_EQ(list.exit_status, 0) << list.err;
    auto rows = text_lines(list.out);
    ASSERT_EQ(rows.size(), 4u) << list.out;
    EXPECT_EQ(rows.front(), "id device_id stored_at bytes") << "the columns named first";
    rows.erase(rows.begin());
    long long previous_id = 0;
    for (const std::string& line : rows) {
        // id, device id, time stored (UTC, "2026-03-09T13:05:07.123Z"), size
        char stamp[64] = {};
        long long id = 0, device = 0, size = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld %lld %63s %lld", &id, &device, stamp, &size), 4) << line;
        EXPECT_GT(id, previous_id) << "in the order stored";
        previous_id = id;
        EXPECT_EQ(device, 7);
        EXPECT_EQ(size, 235) << "a whole record";
        EXPECT_EQ(std::string(stamp).size(), 24u) << stamp;
        EXPECT_EQ(stamp[10], 'T');
        EXPECT_EQ(stamp[23], 'Z');
    }

    const Finished rendered = run({kHost, "history", db, "--render"});
    ASSERT_EQ(rendered.exit_status, 0) << rendered.err;
    const auto stored = json_lines(rendered.out);
    ASSERT_EQ(stored.size(), printed.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        EXPECT_EQ(stored[i]["device_id"].asInt(), 7);
        EXPECT_FALSE(stored[i]["stored_at"].asString().empty());
        EXPECT_TRUE(stored[i]["document"] == printed[i])
            << "rendered from the database: " << stored[i]["document"][kUpdateTime].asString()
            << ", printed: " << printed[i][kUpdateTime].asString();
    }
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

}  // namespace
}  // namespace e2e
