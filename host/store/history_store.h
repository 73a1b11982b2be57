// The device history: every record the device saves, in a SQLite database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/clock_text.h"
#include "host/live/unit_events.h"

struct sqlite3;

namespace pelhost {

struct StoredRecord {
    long long id;
    long long device_id;
    std::string stored_at;  // UTC, "2026-03-09T13:05:07.123Z"
    std::vector<uint8_t> bytes;
};

// stored_at is fixed-width ("YYYY-MM-DDTHH:MM:SS.mmmZ") for the years 0000 to 9999, so its text
// order is time order there: ranges are asked for as texts made from these numbers. The first
// and last millisecond it can hold, as milliseconds since the Unix epoch.
constexpr std::int64_t kFirstStoredMs = -62167219200000;  // 0000-01-01T00:00:00.000Z
constexpr std::int64_t kLastStoredMs = 253402300799999;   // 9999-12-31T23:59:59.999Z

// Milliseconds since the epoch of a UTC date and time; nullopt for one that does not exist
// (2025-02-29, 24:00, minute 60, second 60) or lies outside the years 0000 to 9999.
std::optional<std::int64_t> utc_ms(int year, int month, int day, int hour, int minute, int second, int millis);

// stored_at's text of a time, clamped into kFirstStoredMs..kLastStoredMs.
std::string stored_at_text(std::int64_t ms);

// A stored_at text back as milliseconds; nullopt for any text not of that exact form.
std::optional<std::int64_t> stored_at_ms(const std::string& text);

// A stored_at text as the host shows times (iso_time_text); a text not of ours as it is.
std::string stored_at_shown(const std::string& text);

// A record on its way into the store, with the time it was saved (written as stored_at's
// text by the store, off the thread that saved it).
struct PendingRecord {
    unsigned int device_id;
    WallClock::time_point saved_at;
    std::vector<uint8_t> bytes;
};

// An event on its way into the store, or read back from it.
struct PendingEvent {
    unsigned int device_id;
    UnitEvent event;
};

struct StoredEvent {
    long long id;
    long long device_id;
    UnitEvent event;  // its time to the millisecond
};

// What `history FILE --stats` shows.
struct HistorySummary {
    long long records = 0;
    std::string first;                // stored_at of the first record in the order stored; empty: none
    std::string last;                 // and of the last
    std::optional<std::string> keep;  // the --history-keep of the last run that wrote the file
};

class HistoryStore {
public:
    // Old records go in transactions of at most this many rows: each is over in milliseconds,
    // so the records of a new cycle, and a reader, never wait long for one.
    static constexpr std::size_t kDeleteBatch = 500;

    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // For writing: creates the file and its table when missing, the index of the records by
    // device and time (files written before it existed get it here, once), and the table of
    // the file's settings.
    static std::unique_ptr<HistoryStore> open_for_writing(const std::string& path, std::string& error);
    // For reading: the file must exist and hold the table.
    static std::unique_ptr<HistoryStore> open_for_reading(const std::string& path, std::string& error);

    bool add(unsigned int device_id, const std::string& stored_at, const uint8_t* bytes, std::size_t length,
             std::string& error);
    // All of them or, on a failure, none: one transaction, one commit.
    bool add_all(const std::vector<PendingRecord>& records, std::string& error) { return add_all(records, {}, error); }
    bool add_all(const std::vector<PendingRecord>& records, const std::vector<PendingEvent>& events,
                 std::string& error);

    // The events in the order stored; with `last`, only the last so many of them. A file
    // written before events were kept has none.
    bool events(std::vector<StoredEvent>& events, std::string& error, std::optional<std::size_t> last = std::nullopt);

    // The file's settings (key, text): `value` none removes one. A file written before they
    // existed has none.
    bool set_setting(const std::string& key, const std::optional<std::string>& value, std::string& error);
    std::optional<std::string> setting(const std::string& key);

    // The stored_at of the first record in the order stored, as milliseconds; nullopt when
    // there is none (or its text is not one of ours).
    std::optional<std::int64_t> first_stored_ms();
    // Of the first `most` records in the order stored, deletes those stored before
    // `before_ms`, in one transaction; `deleted` says how many.
    bool delete_older(std::int64_t before_ms, std::size_t most, std::size_t& deleted, std::string& error);
    // The same for the events: of the first `most` in the order stored, those before `before_ms`.
    bool delete_older_events(std::int64_t before_ms, std::size_t most, std::size_t& deleted, std::string& error);

    bool summary(HistorySummary& summary, std::string& error);

    // Calls `visit` for every record in the order stored.
    bool for_each(const std::function<void(const StoredRecord&)>& visit, std::string& error);

    // The records of one device stored at or after `since_ms` and before `until_ms`, oldest
    // first; `matched` is how many there are. More than `most` are thinned to at most `most`
    // spread evenly over the time they cover (the first and the last of them included): one
    // index seek for each of `most` evenly spaced times, the first record at or after it,
    // none taken twice; a gap in the records gives fewer. A file opened for reading before any
    // writer gave it the index is thinned in one pass instead: every n-th record in the order
    // stored.
    bool between(long long device_id, std::int64_t since_ms, std::int64_t until_ms, std::size_t most,
                 std::vector<StoredRecord>& records, std::size_t& matched, std::string& error);

private:
    explicit HistoryStore(sqlite3* db) : db_(db) {}
    std::string last_error() const;
    // How many records of the device have stored_at texts from `from` to `to`, both included.
    bool count(long long device_id, const std::string& from, const std::string& to, std::size_t& matched);
    bool delete_first_older(const char* sql, std::int64_t before_ms, std::size_t most, std::size_t& deleted,
                            std::string& error);
    bool every_nth(long long device_id, const std::string& from, const std::string& to, std::size_t most,
                   std::vector<StoredRecord>& records, std::size_t& matched);

    sqlite3* db_;
    bool indexed_ = false;  // records_by_device_time is there
};

}  // namespace pelhost
