#include "host/store/history_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
// Ranges and thinning seek by time, not scan: without this, a month at one record a second
// took seconds a query.
constexpr const char* kCreateIndex =
    "CREATE INDEX IF NOT EXISTS records_by_device_time ON records (device_id, stored_at)";
// ?2 and ?3 are stored_at texts, both included (the last millisecond before `until`).
constexpr const char* kSelectFrom =
    "SELECT id, device_id, stored_at, record FROM records"
    " WHERE device_id = ?1 AND stored_at >= ?2 AND stored_at <= ?3 ORDER BY stored_at, id LIMIT ?4";
constexpr const char* kSelectLast =
    "SELECT stored_at FROM records"
    " WHERE device_id = ?1 AND stored_at >= ?2 AND stored_at <= ?3 ORDER BY stored_at DESC, id DESC LIMIT 1";
// For a file opened for reading that has no index yet, where a seek would be a scan: every
// step-th record of the range in one pass, in the order stored (no sort).
constexpr const char* kSelectEvery =
    "SELECT id, device_id, stored_at, record FROM"
    " (SELECT *, row_number() OVER (ORDER BY id) - 1 AS n FROM records"
    "  WHERE device_id = ?1 AND stored_at >= ?2 AND stored_at <= ?3)"
    " WHERE n % ?4 = 0 ORDER BY id";
constexpr const char* kHasIndex =
    "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'records_by_device_time'";
// The file's own settings: what `history --stats` shows of the run that wrote it.
constexpr const char* kCreateSettings = "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
constexpr const char* kSetSetting = "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)";
constexpr const char* kRemoveSetting = "DELETE FROM meta WHERE key = ?1";
constexpr const char* kSelectSetting = "SELECT value FROM meta WHERE key = ?1";
// By the id's order: the first rows of the table, found without a scan. Records go in as
// they are saved, so that is time order too (a wall clock set back aside: a record stamped
// before the one ahead of it goes when that one does).
constexpr const char* kSelectFirstStamp = "SELECT stored_at FROM records ORDER BY id LIMIT 1";
constexpr const char* kSelectLastStamp = "SELECT stored_at FROM records ORDER BY id DESC LIMIT 1";
constexpr const char* kDeleteOlder =
    "DELETE FROM records WHERE id IN"
    " (SELECT id FROM (SELECT id, stored_at FROM records ORDER BY id LIMIT ?2) WHERE stored_at < ?1)";
// What happened, worked out from the records as they came: one row an event. Its sources and
// signals are names, one a line.
constexpr const char* kCreateEvents =
    "CREATE TABLE IF NOT EXISTS events ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " device_id INTEGER NOT NULL,"
    " unit INTEGER NOT NULL,"
    " stored_at TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " sources TEXT NOT NULL,"
    " signals TEXT NOT NULL,"
    " battery REAL)";
constexpr const char* kInsertEvent =
    "INSERT INTO events (device_id, unit, stored_at, kind, name, sources, signals, battery)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr const char* kHasEvents = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'events'";
// The last ?1 of them (a negative limit: all), oldest first.
constexpr const char* kSelectEvents =
    "SELECT * FROM (SELECT id, device_id, unit, stored_at, kind, name, sources, signals, battery FROM events"
    " ORDER BY id DESC LIMIT ?1) ORDER BY id";
constexpr const char* kDeleteOlderEvents =
    "DELETE FROM events WHERE id IN"
    " (SELECT id FROM (SELECT id, stored_at FROM events ORDER BY id LIMIT ?2) WHERE stored_at < ?1)";
constexpr const char* kCountAll = "SELECT COUNT(*) FROM records";
constexpr const char* kCountBetween =
    "SELECT COUNT(*) FROM records WHERE device_id = ?1 AND stored_at >= ?2 AND stored_at <= ?3";

constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;

// SQLite's header field for the program a file belongs to: "PLMR".
constexpr std::int64_t kApplicationId = 0x504C4D52;
constexpr const char* kMarkOurs = "PRAGMA application_id = 1347177810";  // kApplicationId
static_assert(kApplicationId == 1347177810);

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

struct Civil {
    std::int64_t year;
    int month;
    int day;
};

Civil civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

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

std::int64_t single_number(sqlite3* db, const char* sql) {
    Statement query(db, sql);
    return query.ok() && sqlite3_step(query.get()) == SQLITE_ROW ? sqlite3_column_int64(query.get(), 0) : -1;
}

// What a file holds, for telling ours from another program's.
struct Ownership {
    std::int64_t application_id = -1;
    std::int64_t tables = -1;  // of any kind
    bool has_records = false;  // a table named as ours, with our columns
    int code = SQLITE_OK;      // SQLite's result code, and why, when the header could not be read
    std::string error;
};

Ownership ownership_of(sqlite3* db) {
    Ownership found;
    found.application_id = single_number(db, "PRAGMA application_id");
    if (found.application_id < 0) {
        found.code = sqlite3_errcode(db);
        found.error = sqlite3_errmsg(db);
    }
    found.tables = single_number(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
    found.has_records = single_number(db,
                                      "SELECT COUNT(*) FROM pragma_table_info('records') WHERE name IN "
                                      "('id', 'device_id', 'stored_at', 'record')") == 4;
    return found;
}

// Empty when the file is ours, new, or ours from before files were marked; else why not.
std::string foreign_reason(const Ownership& found, const std::string& path) {
    if (found.application_id == kApplicationId) return "";
    if (found.application_id == 0 && (found.tables == 0 || found.has_records)) return "";
    if (found.code == SQLITE_NOTADB) return "history database " + path + ": not an SQLite file";
    if (found.application_id < 0 || found.tables < 0) return "history database " + path + ": " + found.error;
    char id[16];
    std::snprintf(id, sizeof id, "0x%08llX", static_cast<unsigned long long>(found.application_id) & 0xFFFFFFFFULL);
    return "history database " + path + " belongs to another program (application id " + id + ", " +
           std::to_string(found.tables) + " table" + (found.tables == 1 ? "" : "s") +
           "): give --history a file of its own";
}

// The file as a URI that SQLite reads as it stands, without locks or a shared-memory file.
std::string immutable_uri(const std::string& path) {
    std::string uri = "file:";
    for (const char c : path) {
        // The URI form takes a path with these escaped.
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

std::string errno_cause(int error) {
    switch (error) {
    case ENOENT: return "no such file";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOTDIR: return "a part of the path is not a folder";
    default: return std::strerror(error);
    }
}

// Why `path` cannot be opened (for writing, or made), from the file system: SQLite says
// "unable to open database file" alike for a missing file, a denied one and a folder. Empty
// when nothing there explains it.
std::string open_failure(const std::string& path, bool writing) {
    struct stat found {};
    if (::stat(path.c_str(), &found) == 0) {
        if (S_ISDIR(found.st_mode)) return "a folder, not a file";
        return ::access(path.c_str(), writing ? R_OK | W_OK : R_OK) == 0 ? "" : errno_cause(errno);
    }
    if (errno != ENOENT || !writing) return errno_cause(errno);
    // A file to be made: its folder must be there and take it.
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &found) != 0)
        return errno == ENOENT ? "no such folder " + folder : folder + ": " + errno_cause(errno);
    if (!S_ISDIR(found.st_mode)) return folder + " is not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "permission denied to make a file in " + folder;
    return "";
}

// `path` names the file; `uri`, when given, is what SQLite opens.
sqlite3* open_database(const std::string& path, int flags, std::string& error, const std::string& uri = "") {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((uri.empty() ? path : uri).c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string cause = open_failure(path, (flags & SQLITE_OPEN_READWRITE) != 0);
        if (cause.empty()) cause = db ? sqlite3_errmsg(db) : "cannot open";
        error = "history database " + path + ": " + cause;
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    return db;
}

}  // namespace

std::optional<std::int64_t> utc_ms(int year, int month, int day, int hour, int minute, int second, int millis) {
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59 || millis < 0 || millis > 999)
        return std::nullopt;
    const std::int64_t days = days_from_civil(year, month, day);
    // 2026-02-31 counts on into March: a date that does not come back the same is none.
    const Civil back = civil_from_days(days);
    if (back.year != year || back.month != month || back.day != day) return std::nullopt;
    return days * kDayMs + ((hour * 60 + minute) * 60 + second) * 1000 + millis;
}

std::string stored_at_text(std::int64_t ms) {
    ms = std::min(std::max(ms, kFirstStoredMs), kLastStoredMs);
    // Floor division: the times before 1970 are negative.
    const std::int64_t days = (ms >= 0 ? ms : ms - (kDayMs - 1)) / kDayMs;
    const std::int64_t of_day = ms - days * kDayMs;
    const Civil date = civil_from_days(days);
    char text[64];  // 24 used; room for what the compiler cannot rule out
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year), date.month,
                  date.day, static_cast<int>(of_day / 3600000), static_cast<int>(of_day / 60000 % 60),
                  static_cast<int>(of_day / 1000 % 60), static_cast<int>(of_day % 1000));
    return text;
}

std::optional<std::int64_t> stored_at_ms(const std::string& text) {
    // "2026-03-09T13:05:07.123Z": digits everywhere but at these places.
    static constexpr char kPattern[] = "0000-00-00T00:00:00.000Z";
    if (text.size() != sizeof kPattern - 1) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kPattern[i] == '0' ? !digit : text[i] != kPattern[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    return utc_ms(number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2), number(20, 3));
}

std::string stored_at_shown(const std::string& text) {
    const auto ms = stored_at_ms(text);
    return ms ? iso_time_text(WallClock::time_point(std::chrono::milliseconds(*ms))) : text;
}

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
    // Another program's SQLite file is left alone, not given a table of ours.
    if (const std::string foreign = foreign_reason(ownership_of(db), path); !foreign.empty()) {
        error = foreign;
        return nullptr;
    }
    // A reader (the HTTP server's history) then never holds a write, and so a poll cycle, up.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, kMarkOurs, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kCreateIndex, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kCreateSettings, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kCreateEvents, nullptr, nullptr, nullptr) != SQLITE_OK) {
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
    store->indexed_ = true;
    return store;
}

std::unique_ptr<HistoryStore> HistoryStore::open_for_reading(const std::string& path, std::string& error) {
    sqlite3* db = open_database(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, error);
    if (!db) return nullptr;
    std::unique_ptr<HistoryStore> store(new HistoryStore(db));
    // A file in WAL mode wants its shared-memory file beside it, which a reader who may not
    // write the folder cannot make. With no write-ahead log there, nobody is writing it: read
    // it as it stands.
    Ownership found = ownership_of(db);
    if ((found.code == SQLITE_READONLY || found.code == SQLITE_CANTOPEN) &&
        ::access((path + "-wal").c_str(), F_OK) != 0) {
        store.reset();
        db = open_database(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, error, immutable_uri(path));
        if (!db) return nullptr;
        store.reset(new HistoryStore(db));
        found = ownership_of(db);
    }
    if (const std::string foreign = foreign_reason(found, path); !foreign.empty()) {
        error = foreign;
        return nullptr;
    }
    Statement probe(db, kSelect);
    if (!probe.ok()) {
        error = "history database " + path + ": " + store->last_error();
        return nullptr;
    }
    Statement index(db, kHasIndex);
    store->indexed_ = index.ok() && sqlite3_step(index.get()) == SQLITE_ROW;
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

std::string lines_of(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : "\n") + name;
    return text;
}

std::vector<std::string> names_of(const std::string& text) {
    std::vector<std::string> names;
    if (text.empty()) return names;
    std::size_t from = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; from = at + 1, at = text.find('\n', from))
        names.push_back(text.substr(from, at - from));
    names.push_back(text.substr(from));
    return names;
}

bool insert_event(sqlite3_stmt* insert, const PendingEvent& pending) {
    const UnitEvent& event = pending.event;
    const std::string stamp = utc_stamp_text(event.at);
    const std::string sources = lines_of(event.sources);
    const std::string signals = lines_of(event.signals);
    const bool bound = sqlite3_bind_int64(insert, 1, pending.device_id) == SQLITE_OK &&
                       sqlite3_bind_int64(insert, 2, event.unit) == SQLITE_OK &&
                       sqlite3_bind_text(insert, 3, stamp.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                       sqlite3_bind_text(insert, 4, event_kind_name(event.kind), -1, SQLITE_STATIC) == SQLITE_OK &&
                       sqlite3_bind_text(insert, 5, event.name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                       sqlite3_bind_text(insert, 6, sources.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                       sqlite3_bind_text(insert, 7, signals.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                       (event.battery_percent ? sqlite3_bind_double(insert, 8, *event.battery_percent)
                                              : sqlite3_bind_null(insert, 8)) == SQLITE_OK;
    if (!bound || sqlite3_step(insert) != SQLITE_DONE) return false;
    sqlite3_reset(insert);
    return true;
}

std::string column_text(sqlite3_stmt* row, int column) {
    const unsigned char* text = sqlite3_column_text(row, column);
    return text ? reinterpret_cast<const char*>(text) : "";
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

bool HistoryStore::add_all(const std::vector<PendingRecord>& records, const std::vector<PendingEvent>& events,
                           std::string& error) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = last_error();
        return false;
    }
    bool stored = true;
    if (!records.empty()) {
        Statement insert(db_, kInsert);  // prepared once for the whole batch
        stored = insert.ok();
        for (std::size_t i = 0; stored && i < records.size(); ++i) {
            const PendingRecord& record = records[i];
            stored = insert_row(insert.get(), record.device_id, utc_stamp_text(record.saved_at), record.bytes.data(),
                                record.bytes.size());
        }
    }
    if (stored && !events.empty()) {
        Statement insert(db_, kInsertEvent);
        stored = insert.ok();
        for (std::size_t i = 0; stored && i < events.size(); ++i) stored = insert_event(insert.get(), events[i]);
    }
    if (!stored) error = last_error();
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

bool bind_range(sqlite3_stmt* statement, long long device_id, const std::string& from, const std::string& to) {
    return sqlite3_bind_int64(statement, 1, device_id) == SQLITE_OK &&
           sqlite3_bind_text(statement, 2, from.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_bind_text(statement, 3, to.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

}  // namespace

bool HistoryStore::count(long long device_id, const std::string& from, const std::string& to, std::size_t& matched) {
    Statement count(db_, kCountBetween);
    if (!count.ok() || !bind_range(count.get(), device_id, from, to) || sqlite3_step(count.get()) != SQLITE_ROW)
        return false;
    matched = static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
    return true;
}

bool HistoryStore::every_nth(long long device_id, const std::string& from, const std::string& to, std::size_t most,
                             std::vector<StoredRecord>& records, std::size_t& matched) {
    if (!count(device_id, from, to, matched)) return false;
    if (matched == 0) return true;
    Statement every(db_, kSelectEvery);
    return every.ok() && bind_range(every.get(), device_id, from, to) &&
           sqlite3_bind_int64(every.get(), 4, static_cast<long long>((matched + most - 1) / most)) == SQLITE_OK &&
           each_record(every.get(), [&](StoredRecord record) { records.push_back(std::move(record)); });
}

bool HistoryStore::between(long long device_id, std::int64_t since_ms, std::int64_t until_ms, std::size_t most,
                           std::vector<StoredRecord>& records, std::size_t& matched, std::string& error) {
    records.clear();
    matched = 0;
    if (most == 0 || until_ms <= kFirstStoredMs || since_ms >= until_ms || since_ms > kLastStoredMs) return true;
    const std::string last_text = stored_at_text(until_ms - 1);
    const auto failed = [&] {
        error = last_error();
        records.clear();
        matched = 0;
        return false;
    };
    if (!indexed_) return every_nth(device_id, stored_at_text(since_ms), last_text, most, records, matched) || failed();
    // Up to one more than wanted: a range that fits is read whole, counted by that.
    const auto select_from = [&](const std::string& from, long long limit) {
        Statement select(db_, kSelectFrom);
        return select.ok() && bind_range(select.get(), device_id, from, last_text) &&
               sqlite3_bind_int64(select.get(), 4, limit) == SQLITE_OK &&
               each_record(select.get(), [&](StoredRecord record) {
                   // Seeks at close times can land on the same record: it is taken once.
                   if (records.empty() || records.back().id != record.id) records.push_back(std::move(record));
               });
    };
    if (!select_from(stored_at_text(since_ms), static_cast<long long>(most) + 1)) return failed();
    if (records.size() <= most) {
        matched = records.size();
        return true;
    }
    // The index entries of the range only, never the records themselves.
    if (!count(device_id, stored_at_text(since_ms), last_text, matched)) return failed();
    // Evenly spaced times from the first record of the range to its last, each the first
    // record at or after it.
    std::int64_t first_ms = std::max(since_ms, kFirstStoredMs);
    std::int64_t last_ms = until_ms - 1;
    if (const auto first = stored_at_ms(records.front().stored_at)) first_ms = *first;
    {
        Statement last(db_, kSelectLast);
        if (!last.ok() || !bind_range(last.get(), device_id, records.front().stored_at, last_text) ||
            sqlite3_step(last.get()) != SQLITE_ROW)
            return failed();
        const unsigned char* stamp = sqlite3_column_text(last.get(), 0);
        if (const auto at = stored_at_ms(stamp ? reinterpret_cast<const char*>(stamp) : "")) last_ms = *at;
    }
    records.erase(records.begin() + 1, records.end());
    const auto spaces = static_cast<std::int64_t>(most - 1);
    for (std::int64_t i = 1; i <= spaces; ++i) {
        const std::int64_t at =
            first_ms + (last_ms - first_ms) / spaces * i + (last_ms - first_ms) % spaces * i / spaces;
        if (!select_from(stored_at_text(at), 1)) return failed();
    }
    return true;
}

bool HistoryStore::set_setting(const std::string& key, const std::optional<std::string>& value, std::string& error) {
    Statement statement(db_, value ? kSetSetting : kRemoveSetting);
    if (!statement.ok() || sqlite3_bind_text(statement.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        (value && sqlite3_bind_text(statement.get(), 2, value->c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) ||
        sqlite3_step(statement.get()) != SQLITE_DONE) {
        error = last_error();
        return false;
    }
    return true;
}

std::optional<std::string> HistoryStore::setting(const std::string& key) {
    Statement select(db_, kSelectSetting);  // fails to prepare in a file from before settings
    if (!select.ok() || sqlite3_bind_text(select.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(select.get()) != SQLITE_ROW)
        return std::nullopt;
    const unsigned char* text = sqlite3_column_text(select.get(), 0);
    return std::string(text ? reinterpret_cast<const char*>(text) : "");
}

namespace {

std::string single_text(sqlite3* db, const char* sql) {
    Statement query(db, sql);
    if (!query.ok() || sqlite3_step(query.get()) != SQLITE_ROW) return "";
    const unsigned char* text = sqlite3_column_text(query.get(), 0);
    return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

bool HistoryStore::events(std::vector<StoredEvent>& events, std::string& error, std::optional<std::size_t> last) {
    events.clear();
    {
        Statement has(db_, kHasEvents);
        if (!has.ok()) {
            error = last_error();
            return false;
        }
        if (sqlite3_step(has.get()) != SQLITE_ROW) return true;  // a file from before events
    }
    Statement select(db_, kSelectEvents);
    const long long count = last ? static_cast<long long>(*last) : -1;
    if (!select.ok() || sqlite3_bind_int64(select.get(), 1, count) != SQLITE_OK) {
        error = last_error();
        return false;
    }
    for (;;) {
        const int result = sqlite3_step(select.get());
        if (result == SQLITE_DONE) return true;
        if (result != SQLITE_ROW) break;
        sqlite3_stmt* row = select.get();
        const auto kind = event_kind_of(column_text(row, 4));
        const auto at = stored_at_ms(column_text(row, 3));
        if (!kind || !at) continue;  // not a row of ours
        StoredEvent stored{sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1), {}};
        UnitEvent& event = stored.event;
        event.at = WallClock::time_point(std::chrono::milliseconds(*at));
        event.unit = static_cast<int>(sqlite3_column_int64(row, 2));
        event.kind = *kind;
        event.name = column_text(row, 5);
        event.sources = names_of(column_text(row, 6));
        event.signals = names_of(column_text(row, 7));
        if (sqlite3_column_type(row, 8) != SQLITE_NULL) event.battery_percent = sqlite3_column_double(row, 8);
        events.push_back(std::move(stored));
    }
    error = last_error();
    events.clear();
    return false;
}

std::optional<std::int64_t> HistoryStore::first_stored_ms() {
    return stored_at_ms(single_text(db_, kSelectFirstStamp));
}

bool HistoryStore::delete_older(std::int64_t before_ms, std::size_t most, std::size_t& deleted, std::string& error) {
    return delete_first_older(kDeleteOlder, before_ms, most, deleted, error);
}

bool HistoryStore::delete_older_events(std::int64_t before_ms, std::size_t most, std::size_t& deleted,
                                       std::string& error) {
    return delete_first_older(kDeleteOlderEvents, before_ms, most, deleted, error);
}

bool HistoryStore::delete_first_older(const char* sql, std::int64_t before_ms, std::size_t most, std::size_t& deleted,
                                      std::string& error) {
    deleted = 0;
    const std::string before = stored_at_text(before_ms);
    Statement statement(db_, sql);
    if (!statement.ok() || sqlite3_bind_text(statement.get(), 1, before.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_int64(statement.get(), 2, static_cast<long long>(most)) != SQLITE_OK ||
        sqlite3_step(statement.get()) != SQLITE_DONE) {
        error = last_error();
        return false;
    }
    deleted = static_cast<std::size_t>(sqlite3_changes(db_));
    return true;
}

bool HistoryStore::summary(HistorySummary& summary, std::string& error) {
    summary.records = single_number(db_, kCountAll);
    if (summary.records < 0) {
        error = last_error();
        return false;
    }
    summary.first = single_text(db_, kSelectFirstStamp);
    summary.last = single_text(db_, kSelectLastStamp);
    summary.keep = setting("keep");
    return true;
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
