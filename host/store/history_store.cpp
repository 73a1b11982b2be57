#include "host/store/history_store.h"

#include <sqlite3.h>

#include "host/base/clock_text.h"

namespace pelhost {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS records ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " device_id INTEGER NOT NULL,"
    " stored_at TEXT NOT NULL,"
    " record BLOB NOT NULL)";
constexpr const char* kInsert = "INSERT INTO records (device_id, stored_at, record) VALUES (?1, ?2, ?3)";
constexpr const char* kProbe =
    "BEGIN IMMEDIATE; INSERT INTO records (device_id, stored_at, record) VALUES (0, '', x''); ROLLBACK";
constexpr const char* kSelect = "SELECT id, device_id, stored_at, record FROM records ORDER BY id";
constexpr const char* kCountBetween =
    "SELECT COUNT(*) FROM records WHERE device_id = ?1 AND stored_at >= ?2 AND stored_at < ?3";
constexpr const char* kSelectBetween =
    "SELECT id, device_id, stored_at, record FROM"
    " (SELECT *, row_number() OVER (ORDER BY id) - 1 AS n FROM records"
    "  WHERE device_id = ?1 AND stored_at >= ?2 AND stored_at < ?3)"
    " WHERE n % ?4 = 0 ORDER BY id";

// One prepared statement, finalised on every way out.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { result_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return result_ == SQLITE_OK; }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
    int result_;
};

sqlite3* open_database(const std::string& path, int flags, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = "history database " + path + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    return db;
}

}  // namespace

HistoryStore::~HistoryStore() { sqlite3_close(db_); }

std::string HistoryStore::last_error() const { return sqlite3_errmsg(db_); }

std::unique_ptr<HistoryStore> HistoryStore::open_for_writing(const std::string& path, std::string& error) {
    sqlite3* db = open_database(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!db) return nullptr;
    std::unique_ptr<HistoryStore> store(new HistoryStore(db));
    // SQLite quietly opens a write-protected file for reading only.
    if (sqlite3_db_readonly(db, "main") == 1) {
        error = "history database " + path + " cannot be written (read-only)";
        return nullptr;
    }
    // A reader (the HTTP server's history) then never holds a write, and so a poll cycle, up.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = "history database " + path + ": " + store->last_error();
        return nullptr;
    }
    // A row written and taken back finds out now what the first real one would: a folder
    // that refuses the journal, a file locked by another program.
    if (sqlite3_exec(db, kProbe, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = "history database " + path + " cannot be written: " + store->last_error();
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return nullptr;
    }
    return store;
}

std::unique_ptr<HistoryStore> HistoryStore::open_for_reading(const std::string& path, std::string& error) {
    sqlite3* db = open_database(path, SQLITE_OPEN_READONLY, error);
    if (!db) return nullptr;
    std::unique_ptr<HistoryStore> store(new HistoryStore(db));
    Statement probe(db, kSelect);
    if (!probe.ok()) {
        error = "history database " + path + ": " + store->last_error();
        return nullptr;
    }
    return store;
}

namespace {

// Runs the prepared insert for one record and, when it went in, makes it ready for the next.
bool insert_row(sqlite3_stmt* insert, unsigned int device_id, const std::string& stored_at, const uint8_t* bytes,
                std::size_t length) {
    if (sqlite3_bind_int64(insert, 1, device_id) != SQLITE_OK ||
        sqlite3_bind_text(insert, 2, stored_at.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_blob(insert, 3, bytes, static_cast<int>(length), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(insert) != SQLITE_DONE)
        return false;
    sqlite3_reset(insert);
    return true;
}

}  // namespace

bool HistoryStore::add(unsigned int device_id, const std::string& stored_at, const uint8_t* bytes, std::size_t length,
                       std::string& error) {
    Statement insert(db_, kInsert);
    if (!insert.ok() || !insert_row(insert.get(), device_id, stored_at, bytes, length)) {
        error = last_error();
        return false;
    }
    return true;
}

bool HistoryStore::add_all(const std::vector<PendingRecord>& records, std::string& error) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = last_error();
        return false;
    }
    bool stored;
    {
        Statement insert(db_, kInsert);  // prepared once for the whole batch
        stored = insert.ok();
        for (std::size_t i = 0; stored && i < records.size(); ++i) {
            const PendingRecord& record = records[i];
            stored = insert_row(insert.get(), record.device_id, utc_stamp_text(record.saved_at), record.bytes.data(),
                                record.bytes.size());
        }
        if (!stored) error = last_error();
    }
    if (!stored) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = last_error();
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

namespace {

StoredRecord record_of_row(sqlite3_stmt* row) {
    StoredRecord record;
    record.id = sqlite3_column_int64(row, 0);
    record.device_id = sqlite3_column_int64(row, 1);
    const unsigned char* stamp = sqlite3_column_text(row, 2);
    record.stored_at = stamp ? reinterpret_cast<const char*>(stamp) : "";
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(row, 3));
    const int size = sqlite3_column_bytes(row, 3);
    if (blob && size > 0) record.bytes.assign(blob, blob + size);
    return record;
}

// Steps through a statement's rows, handing each over as a record; false at an error.
template <typename Visit>
bool each_record(sqlite3_stmt* statement, Visit&& visit) {
    for (;;) {
        const int result = sqlite3_step(statement);
        if (result == SQLITE_DONE) return true;
        if (result != SQLITE_ROW) return false;
        visit(record_of_row(statement));
    }
}

bool bind_range(sqlite3_stmt* statement, long long device_id, const std::string& since, const std::string& until) {
    return sqlite3_bind_int64(statement, 1, device_id) == SQLITE_OK &&
           sqlite3_bind_text(statement, 2, since.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_bind_text(statement, 3, until.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

}  // namespace

bool HistoryStore::between(long long device_id, const std::string& since, const std::string& until, std::size_t most,
                           std::vector<StoredRecord>& records, std::size_t& matched, std::string& error) {
    records.clear();
    matched = 0;
    {
        Statement count(db_, kCountBetween);
        if (!count.ok() || !bind_range(count.get(), device_id, since, until) ||
            sqlite3_step(count.get()) != SQLITE_ROW) {
            error = last_error();
            return false;
        }
        matched = static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
    }
    if (matched == 0 || most == 0) return true;
    const long long step = static_cast<long long>((matched + most - 1) / most);
    Statement select(db_, kSelectBetween);
    if (!select.ok() || !bind_range(select.get(), device_id, since, until) ||
        sqlite3_bind_int64(select.get(), 4, step) != SQLITE_OK) {
        error = last_error();
        return false;
    }
    if (each_record(select.get(), [&](StoredRecord record) { records.push_back(std::move(record)); })) return true;
    error = last_error();
    return false;
}

bool HistoryStore::for_each(const std::function<void(const StoredRecord&)>& visit, std::string& error) {
    Statement select(db_, kSelect);
    if (!select.ok()) {
        error = last_error();
        return false;
    }
    if (each_record(select.get(), [&](const StoredRecord& record) { visit(record); })) return true;
    error = last_error();
    return false;
}

}  // namespace pelhost
