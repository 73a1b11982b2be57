/*
 * Turns a stretch of stored records into the JSON arrays a plot needs, and checks the times and
 * signal names a request gives beforehand. A query reads the thinned records from the store,
 * renders each one into a document and picks the named values from it, one array entry per
 * rendered record. The store and the renderer are opened on first use and kept, both under busy_.
 * A query gives up at once when that lock is taken, while the name check waits for it. The names
 * known as plottable come from one rendered record of zeros, found by the same rules that later
 * pick the values.
 */
#include "host/web/http_history.h"

#include <json/reader.h>

#include <cstdlib>
#include <cstring>

#include "host/base/compact_json.h"
#include "host/base/number_text.h"
#include "host/base/utf8.h"
#include "host/store/history_store.h"

namespace pelhost {

namespace {

constexpr const char* kAlerts = "AlertArray";

constexpr const char* kTimeForms = "Unix seconds or a UTC time like 2026-03-09T13:05:07Z";

// Tests the half-open range from `from` up to `to`. An empty range or one past the end is false,
// so a missing part of a time counts as malformed.
bool all_digits(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to || to > text.size()) return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The caller must have checked these characters with all_digits, as std::stoi throws on text that
// is no number.
int field(const std::string& text, std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); }

// "123" of ".1234567": the first three digits of a fraction, as milliseconds.
int fraction_millis(const std::string& digits) {
    std::string millis = digits.substr(0, 3);
    // Pads on the right, since these are decimal places: "5" becomes "500", half a second, not 5
    // ms.
    millis.resize(3, '0');
    return std::stoi(millis);
}

// "1741525507.5" has its dot at 10, so the ten digits before it give the seconds and "5" gives 500
// ms: 1741525507500. A dot needs digits on both sides.
std::optional<std::int64_t> unix_seconds(const std::string& text, std::string& error) {
    const auto dot = text.find('.');
    const std::size_t whole = dot == std::string::npos ? text.size() : dot;
    if (!all_digits(text, 0, whole) ||
        (dot != std::string::npos && (!all_digits(text, dot + 1, text.size()) || text.size() - dot - 1 > 9))) {
        error = std::string("takes ") + kTimeForms;
        return std::nullopt;
    }
    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < whole; ++i) {
        seconds = seconds * 10 + (text[i] - '0');
        // Tested after every digit, not at the end, so a very long number is refused before the
        // multiplication can overflow.
        if (seconds > kLastStoredMs / 1000) {
            error = "takes Unix seconds up to " + std::to_string(kLastStoredMs / 1000) + " (the end of the year 9999)";
            return std::nullopt;
        }
    }
    return seconds * 1000 + (dot == std::string::npos ? 0 : fraction_millis(text.substr(dot + 1)));
}

std::optional<std::int64_t> utc_time(const std::string& text, std::string& error) {
    // A year of more than four digits, as in "12026-03-09T13:05:07Z", has its first dash past
    // position 4. It is caught here to get a message about the year and not about the form.
    const auto dash = text.find('-');
    if (dash != std::string::npos && dash > 4 && all_digits(text, 0, dash)) {
        error = "takes the years 0000 to 9999";
        return std::nullopt;
    }
    // 2026-03-09T13:05:07Z or 2026-03-09T13:05:07.123Z
    if (text.size() < 20 || text.size() > 24 || text.back() != 'Z' || text[4] != '-' || text[7] != '-' ||
        text[10] != 'T' || text[13] != ':' || text[16] != ':' || !all_digits(text, 0, 4) || !all_digits(text, 5, 7) ||
        !all_digits(text, 8, 10) || !all_digits(text, 11, 13) || !all_digits(text, 14, 16) ||
        !all_digits(text, 17, 19) ||
        (text.size() > 20 && (text[19] != '.' || !all_digits(text, 20, text.size() - 1)))) {
        error = std::string("takes ") + kTimeForms;
        return std::nullopt;
    }
    const int hour = field(text, 11, 2);
    const int minute = field(text, 14, 2);
    const int second = field(text, 17, 2);
    if (hour > 23 || minute > 59 || second > 59) {
        error = "has no time of day " + text.substr(11, 8);
        return std::nullopt;
    }
    const int millis = text.size() > 20 ? fraction_millis(text.substr(20, text.size() - 21)) : 0;
    // Whether the day exists is left to utc_ms, which gives nothing for a date such as 2026-02-31.
    const auto ms = utc_ms(field(text, 0, 4), field(text, 5, 2), field(text, 8, 2), hour, minute, second, millis);
    if (!ms) error = "has no date " + text.substr(0, 10);
    return ms;
}

// A member as a number for a plot: numbers at their resolution, alarm flags as 0/1.
std::optional<float> plotted_value(const Json::Value& document, const std::string& name) {
    // A number at the top level wins over an alarm flag of the same name; the flags are looked at
    // only when there is none.
    const Json::Value* member = document.find(name.data(), name.data() + name.size());
    if (member && member->isNumeric() && !member->isBool()) return std::strtof(number_text(*member).c_str(), nullptr);
    const Json::Value* alerts = document.find(kAlerts, kAlerts + std::strlen(kAlerts));
    if (alerts && alerts->isObject()) {
        const Json::Value* flag = alerts->find(name.data(), name.data() + name.size());
        if (flag && flag->isBool()) return flag->asBool() ? 1.0f : 0.0f;
    }
    return std::nullopt;
}

// The names plotted_value finds a value for in `document`.
std::set<std::string> plottable_names(const Json::Value& document) {
    // Must follow the same rules as plotted_value: a name let through here that it finds nothing
    // for would plot as nulls, and one missing here would be refused.
    std::set<std::string> names;
    for (auto it = document.begin(); it != document.end(); ++it)
        if (it->isNumeric() && !it->isBool()) names.insert(it.name());
    const Json::Value* alerts = document.find(kAlerts, kAlerts + std::strlen(kAlerts));
    if (alerts && alerts->isObject())
        for (auto it = alerts->begin(); it != alerts->end(); ++it)
            if (it->isBool()) names.insert(it.name());
    return names;
}

}  // namespace

std::optional<std::int64_t> parse_time_param(const std::string& text, std::string& error) {
    if (text.find('T') == std::string::npos) return unix_seconds(text, error);
    return utc_time(text, error);
}

std::optional<std::int64_t> parse_time_param(const std::string& text) {
    std::string error;
    return parse_time_param(text, error);
}

HistoryReader::HistoryReader(HistorySource source) : source_(std::move(source)) {}

// Defined here, where HistoryStore is a complete type; the unique_ptr could not delete it from the
// header, which only declares the class.
HistoryReader::~HistoryReader() = default;

bool HistoryReader::open_renderer(std::string& error) {
    return renderer_.is_open() || renderer_.open(source_.plugin, {source_.device_id, source_.settings, 0}, error);
}

bool HistoryReader::ready(std::string& error) {
    // A failed open leaves store_ null, so the next query tries again.
    if (!store_) {
        store_ = HistoryStore::open_for_reading(source_.database, error);
        if (!store_) return false;
    }
    return open_renderer(error);
}

bool HistoryReader::render(const std::vector<uint8_t>& record, Json::Value& document, std::string& error) {
    // The object test matters to the callers, who look members up by name, which JsonCpp allows
    // only on an object or null.
    if (renderer_.render(record.data(), record.size(), document) && document.isObject()) return true;
    error = "the device gave no document for a stored record of " + std::to_string(record.size()) + " bytes";
    return false;
}

HistoryReader::Outcome HistoryReader::query(const std::vector<std::string>& signals, std::int64_t since_ms,
                                            std::int64_t until_ms, std::string& body) {
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) return Outcome::busy;
    std::string error;
    if (!ready(error)) {
        body = error;
        return Outcome::failed;
    }
    // Read first, render after: the database is let go before the slow part.
    std::vector<StoredRecord> records;
    std::size_t matched = 0;
    if (!store_->between(source_.device_id, since_ms, until_ms, kMostPoints, records, matched, error)) {
        body = "history database " + source_.database + ": " + error;
        return Outcome::failed;
    }
    Json::Value out(Json::objectValue);
    out["matched"] = static_cast<Json::UInt64>(matched);
    // These references stay good while more members are added: JsonCpp keeps an object's members
    // in a map, whose entries do not move.
    Json::Value& times = out["t"] = Json::Value(Json::arrayValue);
    Json::Value& values = out["values"] = Json::Value(Json::objectValue);
    for (const auto& name : signals) values[name] = Json::Value(Json::arrayValue);
    Json::Value document;
    for (const auto& record : records) {
        const auto at = stored_at_ms(record.stored_at);
        // Skipped before anything is appended, so "t" and every values array keep the same length.
        // The skipped record still counts in "matched", and its error is dropped.
        if (!at || !render(record.bytes, document, error)) continue;  // not a record of ours
        times.append(static_cast<Json::Int64>(*at));
        for (const auto& name : signals) {
            const auto value = plotted_value(document, name);
            // Goes through the float's text because widening it directly shows its binary error:
            // 230.1f as a double is about 230.1000061.
            if (value)
                values[name].append(std::strtod(float_text(*value).c_str(), nullptr));
            else
                values[name].append(Json::Value());
        }
    }
    body = compact_json(out);
    return Outcome::done;
}

HistoryReader::Names HistoryReader::check_signals(const std::vector<std::string>& signals, std::string& body) {
    // Runs before the lock is taken, and before a name can be copied into `body` as unknown.
    for (const auto& name : signals) {
        if (valid_utf8(name)) continue;
        body = "a signal name is not UTF-8 text";
        return Names::bad_name;
    }
    const std::lock_guard<std::mutex> lock(busy_);
    // Set only after a successful render, so a plug-in that failed once is asked again on the next
    // call.
    if (!learned_) {
        const std::vector<uint8_t> zeros(pelmora::kRecordSize, 0);
        Json::Value document;
        std::string error;
        if (!open_renderer(error) || !render(zeros, document, error)) {
            body = error;
            return Names::failed;
        }
        plottable_ = plottable_names(document);
        learned_ = true;
    }
    for (const auto& name : signals) {
        if (plottable_.count(name) != 0) continue;
        body = name;
        return Names::unknown_signal;
    }
    return Names::known;
}

}  // namespace pelhost
