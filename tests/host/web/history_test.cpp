// Plots from the SQLite history: the records of a time range, thinned, rendered through the
// plug-in as the controller renders a stored record.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "host/base/clock_text.h"
#include "host/base/utf8.h"
#include "host/store/history_store.h"
#include "host/web/http_history.h"
#include "plugin/record/pelmora_data.h"

namespace pelhost {
namespace {

// Checks the history path from both ends: times given as text, stored stamps and signal names are
// tested as plain tables of cases, then HistoryStore and HistoryReader work on real SQLite files.
// The file tests share a fixture that supplies one temporary path and builds records in memory; a
// test makes the file it needs there, or leaves it absent on purpose. Records go in through the
// store, come back by device and time range, and HistoryReader renders them to JSON with the
// plug-in. Some helpers call sqlite3 directly, to make files the store would not make and to look
// at what it left. A time range includes its start and excludes its end.
TEST(TimeParam, TakesUnixSecondsOrUtcTimesThatExist) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
        const char* reason;  // a part of the refusal's reason
    };
    // The ms worked out by hand: 2025-03-09 is day 20156 since 1970 (55 years, 14 leap days
    // 1972..2024, then 31 + 28 + 8), 13:05:07 is 47107 s; 2024-02-29 is day 19782, 2000-02-29
    // day 11016; 0000-01-01 is 719528 days before 1970; 9999-12-31T23:59:59 is 253402300799 s.
    // clang-format off
    const Case cases[] = {
        {"1741525507",                1741525507000,    nullptr},
        {"1741525507.25",             1741525507250,    nullptr},
        {"1741525507.1239",           1741525507123,    nullptr},  // cut to the millisecond
        {"1741525507.123456789",      1741525507123,    nullptr},
        {"0",                         0,                nullptr},
        {"253402300799.999",          253402300799999,  nullptr},
        {"253402300800",              std::nullopt,     "253402300799"},  // the year 10000
        {"99999999999999999999999",   std::nullopt,     "253402300799"},
        {"1741525507.1234567890",     std::nullopt,     "Unix seconds"},
        {"1741525507.",               std::nullopt,     "Unix seconds"},
        {"",                          std::nullopt,     "Unix seconds"},
        {"-5",                        std::nullopt,     "Unix seconds"},
        {"12e3",                      std::nullopt,     "Unix seconds"},
        {"yesterday",                 std::nullopt,     "Unix seconds"},
        {"2025-03-09T13:05:07Z",      1741525507000,    nullptr},
        {"2025-03-09T13:05:07.123Z",  1741525507123,    nullptr},
        {"2025-03-09T13:05:07.5Z",    1741525507500,    nullptr},
        {"2024-02-29T00:00:00Z",      1709164800000,    nullptr},
        {"2000-02-29T00:00:00Z",      951782400000,     nullptr},
        {"1969-12-31T23:59:59.999Z",  -1,               nullptr},
        {"0000-01-01T00:00:00Z",      -62167219200000,  nullptr},
        {"9999-12-31T23:59:59.999Z",  253402300799999,  nullptr},
        {"2025-02-29T00:00:00Z",      std::nullopt,     "no date 2025-02-29"},
        {"2026-02-31T00:00:00Z",      std::nullopt,     "no date 2026-02-31"},
        {"2025-04-31T00:00:00Z",      std::nullopt,     "no date 2025-04-31"},
        {"2100-02-29T00:00:00Z",      std::nullopt,     "no date 2100-02-29"},
        {"2025-00-09T00:00:00Z",      std::nullopt,     "no date 2025-00-09"},
        {"2025-13-09T13:05:07Z",      std::nullopt,     "no date 2025-13-09"},
        {"2025-03-00T00:00:00Z",      std::nullopt,     "no date 2025-03-00"},
        {"2025-03-09T24:00:00Z",      std::nullopt,     "no time of day 24:00:00"},
        {"2025-03-09T23:60:00Z",      std::nullopt,     "no time of day 23:60:00"},
        {"2025-03-09T23:59:60Z",      std::nullopt,     "no time of day 23:59:60"},
        {"10000-01-01T00:00:00Z",     std::nullopt,     "years 0000 to 9999"},
        {"2025-03-09 13:05:07",       std::nullopt,     "UTC time"},
        {"2025-03-09T13:05:07",       std::nullopt,     "UTC time"},  // no zone: not guessed
        {"2025-03-09T13:05:07.Z",     std::nullopt,     "UTC time"},
        {"2025-03-09T13:05:07.1234Z", std::nullopt,     "UTC time"},
        {"2025-3-09T13:05:07Z",       std::nullopt,     "UTC time"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Declared inside the loop, so a reason left by one refusal cannot satisfy the next case.
        std::string error;
        // Both sides are optionals, so a refusal equals only nullopt. No number could stand for a
        // refusal: -1 is a real result, the last millisecond of 1969.
        EXPECT_EQ(parse_time_param(c.text, error), c.ms) << c.text;
        if (c.reason) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
        }
    }
}

// The stamps have a fixed width with zero-padded fields, largest unit first, so comparing them as
// text orders them in time: "1969-12-31T23:59:59.999Z" sorts before "1970-01-01T00:00:00.000Z", as
// -1 is before 0. A stamp of another width or form would break that order in the database.
TEST(StoredTime, TextsSortAsTimesAndReadBack) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {1741525507123,    "2025-03-09T13:05:07.123Z"},
        {0,                "1970-01-01T00:00:00.000Z"},
        {-1,               "1969-12-31T23:59:59.999Z"},
        {951782400000,     "2000-02-29T00:00:00.000Z"},
        {-62167219200000,  "0000-01-01T00:00:00.000Z"},
        {253402300799999,  "9999-12-31T23:59:59.999Z"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(stored_at_text(c.ms), c.text) << c.ms;
        // Reading back gives an optional; compared with a plain number, an empty one fails the
        // check.
        EXPECT_EQ(stored_at_ms(c.text), c.ms) << c.text;
    }
    // As the writer stamps a record.
    EXPECT_EQ(stored_at_text(1741525507123),
              utc_stamp_text(WallClock::time_point(std::chrono::milliseconds(1741525507123))));
    // Outside the years it holds: the nearest it can.
    EXPECT_EQ(stored_at_text(kLastStoredMs + 1), "9999-12-31T23:59:59.999Z");
    // The smallest value of the type, from which nothing can be subtracted without overflow, must
    // still end at the first stamp.
    EXPECT_EQ(stored_at_text(std::numeric_limits<std::int64_t>::min()), "0000-01-01T00:00:00.000Z");
    // The years a stored time holds, and no more.
    EXPECT_EQ(utc_ms(0, 1, 1, 0, 0, 0, 0), kFirstStoredMs);
    EXPECT_EQ(utc_ms(9999, 12, 31, 23, 59, 59, 999), kLastStoredMs);
    // One millisecond before kFirstStoredMs, and the next check is one millisecond after
    // kLastStoredMs, so both limits are pinned exactly.
    EXPECT_EQ(utc_ms(-1, 12, 31, 23, 59, 59, 999), std::nullopt);
    EXPECT_EQ(utc_ms(10000, 1, 1, 0, 0, 0, 0), std::nullopt);
    // Milliseconds run from 0 to 999; 1000 is refused, not carried over into 13:05:08.000.
    EXPECT_EQ(utc_ms(2025, 3, 9, 13, 5, 7, 1000), std::nullopt);
    // Reading a stamp back is stricter than parse_time_param, which accepts the first of these:
    // here the three millisecond digits are required, the date must exist, and nothing may follow
    // the Z.
    for (const char* text : {"2025-03-09T13:05:07Z", "2025-02-29T00:00:00.000Z", "2025-03-09T13:05:07.123Z ", ""})
        EXPECT_EQ(stored_at_ms(text), std::nullopt) << text;
}

// Neighbours on either side of a limit pin it down: ED 9F BF passes and ED A0 80 fails, F4 8F BF
// BF passes and F4 90 80 80 fails. A check that only counts continuation bytes after the lead byte
// would accept all four. The texts are std::string because one of them holds a zero byte, at which
// a C string would end.
TEST(Utf8, OnlyWellFormedText) {
    struct Case {
        std::string text;
        bool valid;
    };
    // clang-format off
    const Case cases[] = {
        {"",                                true},
        {"plain",                           true},
        {"整机数据-输出A相电流",             true},   // three-byte CJK
        {std::string("a\0b", 3),            true},   // U+0000 is a character
        {"\xC2\x80",                        true},   // U+0080, the first of two bytes
        {"\xDF\xBF",                        true},   // U+07FF
        {"\xE0\xA0\x80",                    true},   // U+0800, the first of three
        {"\xED\x9F\xBF",                    true},   // U+D7FF, just below the surrogates
        {"\xEE\x80\x80",                    true},   // U+E000, just above them
        {"\xEF\xBF\xBF",                    true},   // U+FFFF
        {"\xF0\x90\x80\x80",                true},   // U+10000, the first of four
        {"\xF0\x9F\x94\x8B",                true},   // U+1F50B
        {"\xF4\x8F\xBF\xBF",                true},   // U+10FFFF, the last
        {"\xFF",                            false},  // ?signal=%FF
        {"\xFE",                            false},
        {"\x80",                            false},  // a continuation byte first
        {"\xC0\xAF",                        false},  // '/' overlong in two bytes
        {"\xC1\xBF",                        false},  // U+007F overlong
        {"\xE0\x9F\xBF",                    false},  // U+07FF overlong in three
        {"\xE0\x80\xAF",                    false},  // '/' overlong in three
        {"\xF0\x8F\xBF\xBF",                false},  // U+FFFF overlong in four
        {"\xED\xA0\x80",                    false},  // U+D800, a surrogate
        {"\xED\xBF\xBF",                    false},  // U+DFFF
        {"\xED\xA0\xBD\xED\xB2\x8B",        false},  // a surrogate pair written as UTF-8
        {"\xF4\x90\x80\x80",                false},  // U+110000
        {"\xF5\x80\x80\x80",                false},
        {"\xE6\x95",                        false},  // 整 cut short
        {"\xE6\x95x",                       false},
        {"整\xE6",                          false},  // cut at the end
        {"\xC2",                            false},
        {"\xC2\x41",                        false},
        {"\xE6\x95\xB4\xB4",                false},  // one continuation too many
        {"\xF0\x9F\x94",                    false},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string shown;
        // Taken as unsigned, since where char is signed the byte 0xFF would turn into -1.
        for (const unsigned char byte : c.text) shown += "\\x" + std::to_string(byte);
        EXPECT_EQ(valid_utf8(c.text), c.valid) << shown;
    }
}

// Gives a test a path of its own and removes the database there before and after. The process id
// in the name keeps test processes that run at the same time apart; tests within one process run
// in turn and reuse the path. No file is created here.
class HistoryFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ =
            (std::filesystem::temp_directory_path() / ("pelmora-http-history-" + std::to_string(::getpid()) + ".db"))
                .string();
        // A run that ended before its TearDown may have left a file under the same process id.
        // Removing a file that is not there is no error.
        std::filesystem::remove(path_);
    }
    void TearDown() override {
        // In write-ahead mode SQLite keeps "-wal" and "-shm" files beside the database; left
        // behind, they would be found next to a new database of the same name.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    }

    // A record whose 整机数据-输出A相电流 (input register 30014, / 10) reads `tenths` / 10.
    static std::vector<uint8_t> record(uint16_t tenths, bool auxiliary_fault) {
        // Value-initialised, so the members not set below are zero.
        Pelmora_Data_t data{};
        // The id inside the record is 1 whatever device it is stored for. Range queries go by the
        // id given to the store, which is why the same bytes can serve for device 2.
        pelmora::store_le32(&data.device_id, 1);
        // Two bytes to a register, low byte first: 30014 lies 14 registers in, at byte 28. A
        // `tenths` of 183 is rendered as 18.3.
        pelmora::store_le16(data.unit_values + 2 * (30014 - 30000), tenths);
        data.alarm_bits[10066 - 10064] = auxiliary_fault ? 1 : 0;  // 整机告警位-辅助电源故障
        // The year takes two bytes, so month and day follow at 2 and 3; what comes after them
        // stays zero.
        pelmora::store_le16(data.update_time, 2025);
        data.update_time[2] = 3;
        data.update_time[3] = 9;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&data);
        // Copies the whole struct, as `data` ends with the function. The length of a stored record
        // is therefore sizeof(Pelmora_Data_t).
        return {bytes, bytes + sizeof(data)};
    }

    // Set in SetUp. Tests also append to it for names that must not exist, such as ".absent";
    // TearDown does not clear up anything else made under such a name.
    std::string path_;
};

// 2025-03-09T00:00:00Z, the day the records below are stored on.
constexpr std::int64_t kDay = 1741478400000;

// Keeps the order of the records, so one comparison checks both which were found and that they
// came oldest first.
std::vector<std::string> stamps_of(const std::vector<StoredRecord>& records) {
    std::vector<std::string> stamps;
    for (const auto& r : records) stamps.push_back(r.stored_at);
    return stamps;
}

TEST_F(HistoryFile, RangesCompareTimesNotTexts) {
    std::string error;
    auto store = HistoryStore::open_for_writing(path_, error);
    ASSERT_TRUE(store) << error;
    const auto bytes = record(1, false);
    // Stored out of time order, one of another device among them.
    for (const char* at : {"2026-01-01T00:00:00.000Z", "1999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z",
                           "2000-01-01T00:00:00.000Z", "2025-03-09T13:05:07.123Z", "1970-01-01T00:00:00.000Z"})
        ASSERT_TRUE(store->add(1, at, bytes.data(), bytes.size(), error)) << error;
    // Lies inside the first case's range, so a query that ignored the device would show it there.
    ASSERT_TRUE(store->add(2, "2000-06-01T00:00:00.000Z", bytes.data(), bytes.size(), error)) << error;

    // A bound beyond the year 9999 has no stamp of its own: stored_at_text gives the last stamp
    // for it. Compared as that text, an `until` of kLastStoredMs + 1 would lose the record at
    // 9999-12-31T23:59:59.999Z, and a `since` of the same value would find it. The cases demand
    // the opposite of both, along with empty answers, not errors, for ranges that hold nothing or
    // run backwards.
    struct Case {
        std::int64_t since, until;
        std::vector<std::string> stamps;
    };
    // 946684800000 is 2000-01-01 (10957 days), 1767225600000 is 2026-01-01 (20454 days).
    const Case cases[] = {
        {946684800000, 1767225600000, {"2000-01-01T00:00:00.000Z", "2025-03-09T13:05:07.123Z"}},
        {946684800000 - 1, 946684800000, {"1999-12-31T23:59:59.999Z"}},
        {1741525507123, 1741525507124, {"2025-03-09T13:05:07.123Z"}},
        {1741525507124, 1767225600000, {}},
        {kFirstStoredMs,
         kLastStoredMs + 1,
         {"1970-01-01T00:00:00.000Z", "1999-12-31T23:59:59.999Z", "2000-01-01T00:00:00.000Z",
          "2025-03-09T13:05:07.123Z", "2026-01-01T00:00:00.000Z", "9999-12-31T23:59:59.999Z"}},
        {kLastStoredMs, std::numeric_limits<std::int64_t>::max(), {"9999-12-31T23:59:59.999Z"}},
        {kLastStoredMs + 1, std::numeric_limits<std::int64_t>::max(), {}},  // from the year 10000 on
        {std::numeric_limits<std::int64_t>::min(), 0, {}},
        {1767225600000, 946684800000, {}},  // backwards
    };
    for (const auto& c : cases) {
        std::vector<StoredRecord> records;
        // A count no case expects, so a call that leaves it untouched is noticed, above all where
        // 0 is due.
        std::size_t matched = 99;
        // The limit of 100 is far above the six records of device 1, so nothing is thinned and
        // `matched` must equal the number returned.
        ASSERT_TRUE(store->between(1, c.since, c.until, 100, records, matched, error)) << error;
        EXPECT_EQ(stamps_of(records), c.stamps) << c.since << " to " << c.until;
        EXPECT_EQ(matched, c.stamps.size()) << c.since << " to " << c.until;
    }
}

// With more matches than the limit, the time from the first match to the last is divided into
// limit - 1 equal steps, and the records nearest after those times are kept. `matched` still gives
// the full count, which shows that records were left out. Spacing goes by time and not by row
// number, so the result depends on where the gaps are.
TEST_F(HistoryFile, ThinsToEvenlySpacedTimesOldestFirst) {
    std::string error;
    auto store = HistoryStore::open_for_writing(path_, error);
    ASSERT_TRUE(store) << error;
    const auto bytes = record(1, false);
    // Records at whole seconds of the day, written in one batch.
    const auto write = [&](unsigned int device, const std::vector<int>& seconds) {
        std::vector<PendingRecord> batch;
        for (const int second : seconds)
            batch.push_back({device, WallClock::time_point(std::chrono::milliseconds(kDay + second * 1000)), bytes});
        // A failed ASSERT leaves only this lambda; the test itself goes on and fails again at its
        // counts.
        ASSERT_TRUE(store->add_all(batch, error)) << error;
    };
    const auto seconds_of = [](const std::vector<StoredRecord>& records) {
        std::vector<int> seconds;
        // The optional is dereferenced unchecked, which needs stamps in the exact stored form;
        // these were written from time points. The division leaves no remainder, as the records
        // lie on whole seconds.
        for (const auto& r : records) seconds.push_back(static_cast<int>((*stored_at_ms(r.stored_at) - kDay) / 1000));
        return seconds;
    };
    // Half open like the store's ranges: range(0, 1000) ends with 999.
    const auto range = [](int from, int to) {
        std::vector<int> seconds;
        for (int s = from; s < to; ++s) seconds.push_back(s);
        return seconds;
    };
    // Passed to call after call without clearing: `between` must replace what the previous one
    // left, or the exact comparisons below would fail.
    std::vector<StoredRecord> records;
    std::size_t matched = 0;

    // Device 1: 0..999 s. Ten of them at 0, 999/9 = 111, 222 ... 999 s: the first and last kept.
    write(1, range(0, 1000));
    // The end is the next midnight, itself excluded, so the range is exactly one day.
    ASSERT_TRUE(store->between(1, kDay, kDay + 86400000, 10, records, matched, error)) << error;
    EXPECT_EQ(matched, 1000u);
    EXPECT_EQ(seconds_of(records), (std::vector<int>{0, 111, 222, 333, 444, 555, 666, 777, 888, 999}));

    // 0..10 s, eleven where ten fit: times 10000 ms * i / 9, each the first record at or after.
    ASSERT_TRUE(store->between(1, kDay, kDay + 11000, 10, records, matched, error)) << error;
    EXPECT_EQ(matched, 11u);
    // For i = 1 the time is 1111 ms, whose first record at or after is 2 s; i = 2 gives 2222 ms
    // and 3 s, and so on to 8888 ms and 9 s, then exactly 10 s. The one dropped is 1 s.
    EXPECT_EQ(seconds_of(records), (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Ten where ten fit: all of them.
    ASSERT_TRUE(store->between(1, kDay, kDay + 10000, 10, records, matched, error)) << error;
    // The end at 10000 ms leaves out the record at 10 s, so the matches just equal the limit.
    EXPECT_EQ(seconds_of(records), range(0, 10));
    // With a limit of 1 there are no steps, and limit - 1 would be a division by zero; the first
    // match is the answer. It is 1 s, since 0 s lies before the start at 500 ms, and 999 of the
    // 1000 records match.
    ASSERT_TRUE(store->between(1, kDay + 500, kDay + 86400000, 1, records, matched, error)) << error;
    EXPECT_EQ(seconds_of(records), (std::vector<int>{1}));
    EXPECT_EQ(matched, 999u);

    // Device 2: 0..99 s and 900..999 s. After the gap every time up to 888 s finds 900 s:
    // taken once, so fewer than ten.
    std::vector<int> gap = range(0, 100);
    for (const int s : range(900, 1000)) gap.push_back(s);
    write(2, gap);
    ASSERT_TRUE(store->between(2, kDay, kDay + 86400000, 10, records, matched, error)) << error;
    EXPECT_EQ(matched, 200u);
    // Time 0 takes the first record, and the next time, 111 s, is already past the first block's
    // end at 99 s, so nothing more of that block is kept.
    EXPECT_EQ(seconds_of(records), (std::vector<int>{0, 900, 999}));
    for (const auto& r : records) EXPECT_EQ(r.device_id, 2);
}

// The schema as files were written before the index: the same table, nothing else.
TEST_F(HistoryFile, AnOlderFileGetsTheIndexWhenOpenedForWritingAndKeepsItsRecords) {
    {
        // Made with sqlite3 itself, because opening the path through HistoryStore for writing
        // would add the index at once.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " device_id INTEGER NOT NULL, stored_at TEXT NOT NULL, record BLOB NOT NULL)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records (device_id, stored_at, record) VALUES (1, ?1, ?2)", -1,
                                     &insert, nullptr),
                  SQLITE_OK);
        const auto bytes = record(183, true);
        for (const char* at : {"2025-03-09T13:05:07.000Z", "2025-03-09T13:05:08.000Z", "2025-03-09T13:05:09.000Z",
                               "2025-03-09T13:05:10.000Z", "2025-03-09T13:05:17.000Z"}) {
            // SQLITE_STATIC makes SQLite keep the pointer and take no copy, so the text and the
            // bytes must outlive the step; both do.
            sqlite3_bind_text(insert, 1, at, -1, SQLITE_STATIC);
            sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(insert);
        }
        // Finalised before the close: sqlite3_close refuses with SQLITE_BUSY while a statement is
        // still open, and the connection would stay.
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    // Asks SQLite's own catalogue, over a separate read-only connection, for the columns of the
    // indexes on `records`. A second index would lengthen the list, so comparing it also proves
    // that there is just one. The INTEGER PRIMARY KEY is the row id itself and adds no index,
    // hence the empty list for the old layout.
    const auto indexed_columns = [&] {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* columns = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT ii.name FROM sqlite_master AS m, pragma_index_info(m.name) AS ii"
                                     " WHERE m.type = 'index' AND m.tbl_name = 'records' ORDER BY m.name, ii.seqno",
                                     -1, &columns, nullptr),
                  SQLITE_OK);
        std::vector<std::string> names;
        while (sqlite3_step(columns) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(columns, 0)));
        sqlite3_finalize(columns);
        sqlite3_close(db);
        return names;
    };
    ASSERT_EQ(indexed_columns(), std::vector<std::string>{});
    std::string error;
    std::vector<StoredRecord> records;
    std::size_t matched = 0;
    const std::vector<std::string> all{"2025-03-09T13:05:07.000Z", "2025-03-09T13:05:08.000Z",
                                       "2025-03-09T13:05:09.000Z", "2025-03-09T13:05:10.000Z",
                                       "2025-03-09T13:05:17.000Z"};
    {
        // Read as it is: no index to seek in, so every third of the five (3 = 5 / 2 rounded up).
        auto reading = HistoryStore::open_for_reading(path_, error);
        ASSERT_TRUE(reading) << error;
        ASSERT_TRUE(reading->between(1, kDay, kDay + 86400000, 2, records, matched, error)) << error;
        EXPECT_EQ(matched, 5u);
        // Positions 0 and 3; the next would be 6, past the end. Without the index the last record
        // is therefore not sure to be kept, unlike the indexed answer further down.
        EXPECT_EQ(stamps_of(records), (std::vector<std::string>{all[0], all[3]}));
        ASSERT_TRUE(reading->between(1, kDay, kDay + 86400000, 5, records, matched, error)) << error;
        EXPECT_EQ(stamps_of(records), all);
    }
    EXPECT_EQ(indexed_columns(), std::vector<std::string>{}) << "reading leaves the file as it is";
    auto store = HistoryStore::open_for_writing(path_, error);
    ASSERT_TRUE(store) << error;
    // The order of the columns matters: with the device first and the time second, one seek lands
    // on a given time of a given device.
    EXPECT_EQ(indexed_columns(), (std::vector<std::string>{"device_id", "stored_at"}));
    // Opened again: still the one index.
    store = HistoryStore::open_for_writing(path_, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(indexed_columns(), (std::vector<std::string>{"device_id", "stored_at"}));

    // Indexed, two of them are the first and the last.
    auto reading = HistoryStore::open_for_reading(path_, error);
    ASSERT_TRUE(reading) << error;
    ASSERT_TRUE(reading->between(1, kDay, kDay + 86400000, 2, records, matched, error)) << error;
    EXPECT_EQ(matched, 5u);
    EXPECT_EQ(stamps_of(records), (std::vector<std::string>{all[0], all[4]}));
    HistoryReader reader({path_, PELMORA_PLUGIN_PATH, 1, Json::Value(Json::objectValue)});
    std::string body;
    // The end is one millisecond past the last record, which an end of 1741525517000 would
    // exclude.
    ASSERT_EQ(reader.query({"整机数据-输出A相电流"}, 1741525507000, 1741525517001, body), HistoryReader::Outcome::done)
        << body;
    // Compared as text and not parsed, so the order of the members and the short form 18.3 are
    // fixed too. All five records hold 183.
    EXPECT_EQ(body, R"({"matched":5,"t":[1741525507000,1741525508000,1741525509000,1741525510000,1741525517000],)"
                    R"("values":{"整机数据-输出A相电流":[18.3,18.3,18.3,18.3,18.3]}})");
}

TEST_F(HistoryFile, RendersStoredRecordsThroughThePlugin) {
    std::string error;
    {
        // The block ends the store's life, so the file is closed before the reader opens it.
        auto store = HistoryStore::open_for_writing(path_, error);
        ASSERT_TRUE(store) << error;
        // The last is the largest value a 16-bit register holds: it must come out as 6553.5,
        // neither negative nor missing.
        const std::pair<uint16_t, bool> stored[] = {{182, false}, {183, true}, {65535, true}};
        int second = 0;
        for (const auto& [tenths, fault] : stored) {
            const auto bytes = record(tenths, fault);
            const std::string at = "2025-03-09T13:05:0" + std::to_string(second++) + ".000Z";
            ASSERT_TRUE(store->add(1, at, bytes.data(), bytes.size(), error)) << error;
        }
        const std::vector<uint8_t> junk(10, 0xAB);  // not a record: skipped, not fatal
        // The store accepts bytes of any length here; whether they form a record shows only when
        // they are rendered.
        ASSERT_TRUE(store->add(1, "2025-03-09T13:05:05.000Z", junk.data(), junk.size(), error)) << error;
    }
    HistoryReader reader({path_, PELMORA_PLUGIN_PATH, 1, Json::Value(Json::objectValue)});
    std::string body;
    const auto outcome =
        reader.query({"整机数据-输出A相电流", "整机告警位-辅助电源故障", "no such signal"},
                     *parse_time_param("2025-03-09T13:05:00Z"), *parse_time_param("2025-03-09T13:06:00Z"), body);
    ASSERT_EQ(outcome, HistoryReader::Outcome::done) << body;
    Json::Value out;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> json(builder.newCharReader());
    ASSERT_TRUE(json->parse(body.data(), body.data() + body.size(), &out, &error)) << body;

    // Four rows lie in the range, the junk one included, but only the three that could be rendered
    // have a time and values below. The two counts may therefore differ even when nothing was
    // thinned.
    EXPECT_EQ(out["matched"].asUInt(), 4u);
    ASSERT_EQ(out["t"].size(), 3u);
    // The first record is stamped 13:05:00, seven seconds before the 13:05:07 that 1741525507000
    // stands for.
    EXPECT_EQ(out["t"][0].asInt64(), 1741525507000 - 7000);
    // Searched in the raw text, because after parsing 18.199999999999999 and 18.2 are the same
    // double and the difference would be lost.
    EXPECT_NE(body.find("[18.2,18.3,6553.5]"), std::string::npos) << "written at the registers' resolution: " << body;
    const Json::Value& current = out["values"]["整机数据-输出A相电流"];
    EXPECT_EQ(current[0].asDouble(), 18.2);
    EXPECT_EQ(current[1].asDouble(), 18.3);
    EXPECT_EQ(current[2].asDouble(), 6553.5);
    // Flags are plotted as the numbers 0 and 1, at the same positions as the times in "t".
    const Json::Value& fault = out["values"]["整机告警位-辅助电源故障"];
    EXPECT_EQ(fault[0].asDouble(), 0.0);
    EXPECT_EQ(fault[1].asDouble(), 1.0);
    // An unknown name does not fail the query, it just has no value; refusing such a name is the
    // work of check_signals.
    EXPECT_TRUE(out["values"]["no such signal"][0].isNull());
}

TEST_F(HistoryFile, TellsNamesTheDocumentsPlotNothingOf) {
    // The names come from the plug-in: no database is needed to tell them.
    HistoryReader reader({path_ + ".absent", PELMORA_PLUGIN_PATH, 1, Json::Value(Json::objectValue)});
    struct Case {
        std::vector<std::string> names;
        HistoryReader::Names outcome;
        std::string body;
    };
    // The body carries the offending name itself, and of two unknown ones the first: "no such
    // signal", not "nor this". A name that is not UTF-8 gets a fixed sentence instead, since
    // repeating its bytes would make the body malformed as well.
    const Case cases[] = {
        // A number, an alarm flag (a text member of the same name beside it), a module's number.
        {{"整机数据-输出A相电流", "整机告警位-辅助电源故障"}, HistoryReader::Names::known, ""},
        {{"整机数据-输出A相电流", "no such signal", "nor this"},
         HistoryReader::Names::unknown_signal,
         "no such signal"},
        {{"更新时间"}, HistoryReader::Names::unknown_signal, "更新时间"},  // a text: nothing to plot
        {{"AlertArray"}, HistoryReader::Names::unknown_signal, "AlertArray"},
        {{"整机数据-输出A相电流", "\xFF"}, HistoryReader::Names::bad_name, "a signal name is not UTF-8 text"},
        {{"整机数据-输出A相电流\xE6\x95"}, HistoryReader::Names::bad_name, "a signal name is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        std::string body;
        EXPECT_EQ(reader.check_signals(c.names, body), c.outcome) << c.names.back();
        // For known names the content of the body is left open; only its encoding is checked.
        if (c.outcome != HistoryReader::Names::known) {
            EXPECT_EQ(body, c.body);
        }
        EXPECT_TRUE(valid_utf8(body));
    }
}

TEST_F(HistoryFile, APlugInThatCannotBeLoadedCannotTellNames) {
    HistoryReader reader({path_, path_ + ".no-plugin.so", 1, Json::Value(Json::objectValue)});
    std::string body;
    // Kept apart from unknown_signal: without the plug-in nothing can be said about the name, so
    // the name must not be blamed.
    EXPECT_EQ(reader.check_signals({"整机数据-输出A相电流"}, body), HistoryReader::Names::failed);
    EXPECT_FALSE(body.empty());
}

TEST_F(HistoryFile, AMissingDatabaseIsAnErrorNotACrash) {
    HistoryReader reader({path_ + ".absent", PELMORA_PLUGIN_PATH, 1, Json::Value(Json::objectValue)});
    std::string body;
    // Reading does not create the file, and the failure is reported as an outcome with its reason
    // in the body.
    EXPECT_EQ(reader.query({"x"}, 0, 1, body), HistoryReader::Outcome::failed);
    EXPECT_NE(body.find(".absent"), std::string::npos) << body;
}

// What `open` says when run by a user who is not the owner of the files: as root, in a child
// that has become nobody (root reads and writes whatever it likes).
std::string said_by_another_user(const std::function<std::string()>& open) {
    // An ordinary user is already bound by the file's permissions, so `open` can run right here.
    if (::geteuid() != 0) return open();
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "no pipe";
    // Done in a child because a root process that gives up its user id with setuid cannot take it
    // back, and the tests that follow would run as nobody.
    const pid_t child = ::fork();
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes its copy of the buffered output a second time.
    if (child == 0) {
        ::close(pipe_ends[0]);
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. If either call fails, "still root" comes back and matches no expected message.
        const std::string said = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? open() : "still root";
        const ssize_t written = ::write(pipe_ends[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    // The read loop ends only when no write end is open, which is why the parent has closed its
    // own first. Reading before waiting also means that a child with more text than the pipe holds
    // cannot block for ever.
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    ::close(pipe_ends[0]);
    // The status is not looked at; waiting only clears away the finished child.
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

TEST_F(HistoryFile, AFileThatCannotBeOpenedIsSaidWhy) {
    const std::string folder = path_ + ".d";
    std::filesystem::create_directory(folder);
    const std::string text_file = folder + "/notes.txt";
    std::ofstream(text_file) << "a text file, not a database\n";
    const std::string denied = folder + "/denied.db";
    {
        std::string error;
        // A proper database, made while access is still allowed, so that the permissions are the
        // only thing that can stop the later opens.
        ASSERT_NE(HistoryStore::open_for_writing(denied, error), nullptr) << error;
    }
    std::filesystem::permissions(denied, std::filesystem::perms::none);
    // Success becomes the text "opened", so a file that opens against expectation shows up in the
    // same string comparison as a wrong reason.
    const auto reading = [](const std::string& path) {
        std::string error;
        return HistoryStore::open_for_reading(path, error) ? std::string("opened") : error;
    };
    const auto writing = [](const std::string& path) {
        std::string error;
        return HistoryStore::open_for_writing(path, error) ? std::string("opened") : error;
    };
    struct Case {
        std::string path;
        std::string reading;  // what opening it to read says
        std::string writing;  // and to write; empty: not tried
    };
    const Case cases[] = {
        {folder + "/absent.db", ": no such file", ""},  // to write, it is made
        {folder + "/absent/h.db", ": no such file", ": no such folder " + folder + "/absent"},
        {folder, ": a folder, not a file", ": a folder, not a file"},
        {text_file, ": not an SQLite file", ": not an SQLite file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The whole message is compared: it names the path as given, then the reason.
        EXPECT_EQ(reading(c.path), "history database " + c.path + c.reading);
        if (!c.writing.empty()) {
            EXPECT_EQ(writing(c.path), "history database " + c.path + c.writing);
        }
    }
    const std::string why_denied = "history database " + denied + ": permission denied";
    EXPECT_EQ(said_by_another_user([&] { return reading(denied); }), why_denied);
    EXPECT_EQ(said_by_another_user([&] { return writing(denied); }), why_denied);
    std::filesystem::permissions(denied, std::filesystem::perms::owner_all);
    // TearDown knows only path_ and its two companions, so the folder has to be removed here.
    std::filesystem::remove_all(folder);
}

// SQL straight into a file, as another program would have made it.
void make_file(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // EXPECT and not ASSERT, which would return at once and skip the close. The text may hold
    // several statements separated by semicolons.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

long long pragma_of(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    // Stays -1 when the file cannot be opened, the SQL fails or no row comes, so a failure is
    // never mistaken for the 0 or the application id the callers expect.
    long long value = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        // Also right after a failed prepare, when the pointer is null: finalising null does
        // nothing.
        sqlite3_finalize(statement);
    }
    // A failed open normally still yields a handle, and that has to be closed as well.
    sqlite3_close(db);
    return value;
}

TEST_F(HistoryFile, OurFilesAreMarkedAndAnotherProgramsAreLeftAlone) {
    constexpr long long kOurs = 0x504C4D52;  // "PLMR" in the file's application id
    constexpr const char* kOldLayout =
        "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, device_id INTEGER NOT NULL,"
        " stored_at TEXT NOT NULL, record BLOB NOT NULL)";
    struct Case {
        const char* what;
        const char* sql;  // null: no file at all
        bool ours;
    };
    // An id set by another program is enough to refuse a file, even one with no tables. Where the
    // id is unset, which SQLite reads as 0, the contents decide: nothing in it, or the old
    // `records` table, counts as ours, while a lone `notes` table does not.
    const Case cases[] = {
        {"a new file", nullptr, true},
        {"an empty SQLite file", "PRAGMA user_version = 0", true},
        {"ours from before files were marked", kOldLayout, true},
        {"another program's, marked", "PRAGMA application_id = 42; CREATE TABLE notes (text TEXT)", false},
        {"another program's, unmarked", "CREATE TABLE notes (text TEXT)", false},
        {"marked by another program, empty", "PRAGMA application_id = 7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so the file of the previous case is removed here.
        TearDown();
        if (c.sql) make_file(path_, c.sql);
        std::string error;
        auto writing = HistoryStore::open_for_writing(path_, error);
        EXPECT_EQ(writing != nullptr, c.ours) << error;
        // Closes the store before the file is opened for reading and inspected.
        writing.reset();
        std::string reading_error;
        // Has to follow the attempt to write: for the case without a file, that attempt is what
        // creates the one read here.
        EXPECT_EQ(HistoryStore::open_for_reading(path_, reading_error) != nullptr, c.ours) << reading_error;
        if (c.ours) {
            // Holds for the old layout too, so opening such a file for writing also marks it.
            EXPECT_EQ(pragma_of(path_, "PRAGMA application_id"), kOurs);
            continue;
        }
        EXPECT_NE(error.find("belongs to another program"), std::string::npos) << error;
        EXPECT_EQ(error, reading_error);
        // Exactly 0, as -1 would mean the file could not be read. The refusal must come before any
        // table is created.
        EXPECT_EQ(pragma_of(path_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'records'"), 0)
            << "no table of ours added";
    }
}

}  // namespace
}  // namespace pelhost
