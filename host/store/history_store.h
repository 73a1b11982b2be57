// The device history: every record the device saves, in a SQLite database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/base/clock_text.h"

struct sqlite3;

namespace pelhost {

struct StoredRecord {
    long long id;
    long long device_id;
    std::string stored_at;  // UTC, "2026-03-09T13:05:07.123Z"
    std::vector<uint8_t> bytes;
};

// A record on its way into the store, with the time it was saved (written as stored_at's
// text by the store, off the thread that saved it).
struct PendingRecord {
    unsigned int device_id;
    WallClock::time_point saved_at;
    std::vector<uint8_t> bytes;
};

class HistoryStore {
public:
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // For writing: creates the file and its table when missing.
    static std::unique_ptr<HistoryStore> open_for_writing(const std::string& path, std::string& error);
    // For reading: the file must exist and hold the table.
    static std::unique_ptr<HistoryStore> open_for_reading(const std::string& path, std::string& error);

    bool add(unsigned int device_id, const std::string& stored_at, const uint8_t* bytes, std::size_t length,
             std::string& error);
    // All of them or, on a failure, none: one transaction, one commit.
    bool add_all(const std::vector<PendingRecord>& records, std::string& error);

    // Calls `visit` for every record in the order stored.
    bool for_each(const std::function<void(const StoredRecord&)>& visit, std::string& error);

    // The records of one device stored at or after `since` and before `until` (texts in the
    // form of stored_at), thinned evenly to at most `most`, oldest first; `matched` is how many
    // there were before thinning.
    bool between(long long device_id, const std::string& since, const std::string& until, std::size_t most,
                 std::vector<StoredRecord>& records, std::size_t& matched, std::string& error);

private:
    explicit HistoryStore(sqlite3* db) : db_(db) {}
    std::string last_error() const;

    sqlite3* db_;
};

}  // namespace pelhost
