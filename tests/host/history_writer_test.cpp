// The history store off the poll thread: the device's save returns while the database is
// held by someone else, and every record still goes in, in order, with the time it was saved.
#include "host/store/history_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/run/tool_link.h"
#include "host/store/history_store.h"

namespace pelhost {
namespace {

class HistoryDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() /
                 ("pelmora-history-writer-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                    .string();
        TearDown();
    }
    void TearDown() override {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    }

    std::unique_ptr<HistoryStore> open_store() {
        std::string error;
        auto store = HistoryStore::open_for_writing(path_, error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    std::vector<StoredRecord> stored() {
        std::string error;
        auto store = HistoryStore::open_for_reading(path_, error);
        std::vector<StoredRecord> records;
        EXPECT_TRUE(store) << error;
        if (store) {
            EXPECT_TRUE(store->for_each([&](const StoredRecord& r) { records.push_back(r); }, error)) << error;
        }
        return records;
    }

    // Another program's connection that takes the whole database for itself.
    struct Holder {
        explicit Holder(const std::string& path) {
            EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
        void release() {
            if (!db) return;
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            db = nullptr;
        }
        ~Holder() { release(); }
        sqlite3* db = nullptr;
    };

    static std::vector<uint8_t> record(uint8_t fill) { return std::vector<uint8_t>(235, fill); }

    std::string path_;
};

// The device saves from inside its cycle close. The database stays held until every save has
// returned: a save that waited for the store would run into the store's busy timeout and
// fail, and the records would be lost.
TEST_F(HistoryDatabase, SavesReturnWhileTheStoreIsHeld) {
    HistoryWriter writer(open_store());
    ToolLink link(false, 7, 1000);
    link.set_history(&writer);
    {
        Holder other(path_);
        for (uint8_t i = 1; i <= 3; ++i) {
            const auto bytes = record(i);
            link.on_history(bytes.data(), static_cast<unsigned int>(bytes.size()));
        }
        other.release();
    }
    EXPECT_EQ(writer.finish(), std::nullopt);
    EXPECT_EQ(link.take_history_error(), std::nullopt);
    const auto records = stored();
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].device_id, 7);
        EXPECT_EQ(records[i].bytes, record(static_cast<uint8_t>(i + 1))) << "in the order saved";
        if (i > 0) {
            EXPECT_LE(records[i - 1].stored_at, records[i].stored_at);
        }
    }
}

// A store that stays held past its busy timeout: the failure reaches the poll loop once, and
// the records after it are not tried.
TEST_F(HistoryDatabase, AFailedStoreIsReportedOnce) {
    HistoryWriter writer(open_store());
    ToolLink link(false, 1, 1000);
    link.set_history(&writer);
    Holder other(path_);
    const auto bytes = record(1);
    link.on_history(bytes.data(), static_cast<unsigned int>(bytes.size()));
    std::optional<std::string> error = writer.finish();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("locked"), std::string::npos) << *error;
    EXPECT_EQ(link.take_history_error(), std::nullopt) << "given out once";
    link.on_history(bytes.data(), static_cast<unsigned int>(bytes.size()));  // after the end: ignored
    other.release();
    EXPECT_TRUE(stored().empty());
}

// Saves from a fast line pile up while one transaction commits: the next transaction takes
// all of them, and none is lost or reordered.
TEST_F(HistoryDatabase, ManySavesGoInWholeAndInOrder) {
    HistoryWriter writer(open_store());
    constexpr int kRecords = 2000;
    for (int i = 0; i < kRecords; ++i) {
        const auto bytes = record(static_cast<uint8_t>(i));
        writer.post(static_cast<unsigned int>(i), WallClock::now(), bytes.data(), bytes.size());
    }
    EXPECT_EQ(writer.finish(), std::nullopt);
    EXPECT_EQ(writer.dropped(), 0u);
    const auto records = stored();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kRecords));
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(records[i].device_id, i);
}

// With a keep, the records more than the keep older than the newest go; the one exactly the
// keep older stays. 600 records 100 ms apart under a keep of 30 s: the last is at 59.9 s, so
// those from 29.9 s on stay (records 300 to 600, 301 of them). At most 299 are ever due at
// once, fewer than one delete transaction takes, so whichever way the posts are split into
// stores, none is left behind at the end.
TEST_F(HistoryDatabase, KeepsOnlyTheRecordsWithinTheKeep) {
    const WallClock::time_point start{std::chrono::hours(24 * 365 * 56)};  // 2026
    {
        HistoryWriter writer(open_store(), HistoryWriter::kDefaultCapacity, std::chrono::seconds(30));
        for (int i = 0; i < 600; ++i) {
            const auto bytes = record(static_cast<uint8_t>(i));
            writer.post(1, start + std::chrono::milliseconds(100 * i), bytes.data(), bytes.size());
        }
        EXPECT_EQ(writer.finish(), std::nullopt);
    }
    const auto records = stored();
    ASSERT_EQ(records.size(), 301u);
    EXPECT_EQ(records.front().id, 300);
    EXPECT_EQ(records.back().id, 600);
    EXPECT_EQ(records.front().stored_at, utc_stamp_text(start + std::chrono::milliseconds(29900)));
    EXPECT_EQ(records.back().stored_at, utc_stamp_text(start + std::chrono::milliseconds(59900)));
}

// Without a keep nothing is deleted, however old.
TEST_F(HistoryDatabase, WithoutAKeepNothingIsDeleted) {
    const WallClock::time_point start{std::chrono::hours(24 * 365 * 56)};
    {
        HistoryWriter writer(open_store());
        for (int i = 0; i < 3; ++i) {
            const auto bytes = record(static_cast<uint8_t>(i));
            writer.post(1, start + std::chrono::hours(24 * 365 * i), bytes.data(), bytes.size());
        }
        EXPECT_EQ(writer.finish(), std::nullopt);
    }
    EXPECT_EQ(stored().size(), 3u);
}

// One delete takes at most a batch, oldest first in the order stored, and only those older
// than asked: 1200 records a second apart, those before 1100 s go in 500, 500 and 100.
TEST_F(HistoryDatabase, DeletesOldRecordsInBatches) {
    const WallClock::time_point start{std::chrono::hours(24 * 365 * 56)};
    auto store = open_store();
    std::vector<PendingRecord> records;
    for (int i = 0; i < 1200; ++i) records.push_back({1, start + std::chrono::seconds(i), record(1)});
    std::string error;
    ASSERT_TRUE(store->add_all(records, error)) << error;
    const std::int64_t before =
        std::chrono::duration_cast<std::chrono::milliseconds>((start + std::chrono::seconds(1100)).time_since_epoch())
            .count();
    for (const std::size_t expected : {500u, 500u, 100u, 0u}) {
        std::size_t deleted = 0;
        ASSERT_TRUE(store->delete_older(before, HistoryStore::kDeleteBatch, deleted, error)) << error;
        EXPECT_EQ(deleted, expected);
    }
    EXPECT_EQ(store->first_stored_ms(), before);
    HistorySummary summary;
    ASSERT_TRUE(store->summary(summary, error)) << error;
    EXPECT_EQ(summary.records, 100);
}

// Events go into a table of their own in the same file, with the records and in the order
// posted, every field read back as written; the keep deletes them as it deletes the records:
// an event more than the keep older than the newest goes, the one exactly the keep older stays.
TEST_F(HistoryDatabase, EventsAreStoredBesideTheRecordsAndKeptAsLong) {
    const WallClock::time_point start{std::chrono::hours(24 * 365 * 56)};
    const auto at = [&](int s) { return start + std::chrono::seconds(s); };
    const UnitEvent battery{at(0), 3, EventKind::supply, "on battery", {}, {}, 100.0};
    const UnitEvent raised{at(10),
                           3,
                           EventKind::alarm_raised,
                           "整机告警位-市电电压异常",
                           {"unit", "module 1"},
                           {"整机告警位-市电电压异常", "模块1-整流模块市电电压异常"},
                           {}};
    const UnitEvent lost{at(30), 4, EventKind::link_lost, "connection closed by the server", {}, {}, {}};
    const UnitEvent mains{at(40), 3, EventKind::supply, "on mains", {}, {}, 71.5};
    {
        HistoryWriter writer(open_store(), HistoryWriter::kDefaultCapacity, std::chrono::seconds(30));
        const auto bytes = record(1);
        writer.post_event(7, battery);
        writer.post_event(7, raised);
        writer.post(7, at(20), bytes.data(), bytes.size());
        writer.post_event(8, lost);
        writer.post_event(7, mains);
        EXPECT_EQ(writer.finish(), std::nullopt);
    }
    std::string error;
    auto store = HistoryStore::open_for_reading(path_, error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredEvent> events;
    ASSERT_TRUE(store->events(events, error)) << error;
    // The newest is at 40 s: the one at 0 s is past the keep, the one at 10 s just within it.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, raised);
    EXPECT_EQ(events[0].device_id, 7);
    EXPECT_EQ(events[1].event, lost);
    EXPECT_EQ(events[1].device_id, 8);
    EXPECT_EQ(events[2].event, mains);
    EXPECT_EQ(stored().size(), 1u) << "the record at 20 s stays too";
    // The last so many of them, still oldest first.
    ASSERT_TRUE(store->events(events, error, 2)) << error;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, lost);
    EXPECT_EQ(events[1].event, mains);
}

// A file written before events were kept has none, and reading them is no error.
TEST_F(HistoryDatabase, AFileFromBeforeEventsHasNone) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA application_id = 1347177810;"
                               "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, device_id INTEGER NOT NULL,"
                               " stored_at TEXT NOT NULL, record BLOB NOT NULL)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    std::string error;
    auto store = HistoryStore::open_for_reading(path_, error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredEvent> events{StoredEvent{}};
    EXPECT_TRUE(store->events(events, error)) << error;
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace pelhost
