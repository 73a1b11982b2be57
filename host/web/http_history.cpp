#include "host/web/http_history.h"

#include <json/reader.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "host/base/clock_text.h"
#include "host/base/compact_json.h"
#include "host/base/number_text.h"
#include "host/store/history_store.h"

namespace pelhost {

namespace {

constexpr const char* kAlerts = "AlertArray";

bool all_digits(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to || to > text.size()) return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

int field(const std::string& text, std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); }

std::string stamp_of(std::int64_t ms) { return utc_stamp_text(WallClock::time_point(std::chrono::milliseconds(ms))); }

// A member as a number for a plot: numbers at their resolution, alarm flags as 0/1.
std::optional<float> plotted_value(const Json::Value& document, const std::string& name) {
    const Json::Value* member = document.find(name.data(), name.data() + name.size());
    if (member && member->isNumeric() && !member->isBool()) return std::strtof(number_text(*member).c_str(), nullptr);
    const Json::Value* alerts = document.find(kAlerts, kAlerts + std::strlen(kAlerts));
    if (alerts && alerts->isObject()) {
        const Json::Value* flag = alerts->find(name.data(), name.data() + name.size());
        if (flag && flag->isBool()) return flag->asBool() ? 1.0f : 0.0f;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_time_param(const std::string& text) {
    if (text.empty()) return std::nullopt;
    if (text.find('T') == std::string::npos) {
        // Unix seconds, perhaps with a fraction.
        const auto dot = text.find('.');
        if (!all_digits(text, 0, dot == std::string::npos ? text.size() : dot) || text.size() > 20) return std::nullopt;
        if (dot != std::string::npos && !all_digits(text, dot + 1, text.size())) return std::nullopt;
        const double seconds = std::strtod(text.c_str(), nullptr);
        if (!(seconds < 1e13)) return std::nullopt;
        return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
    }
    // 2026-03-09T13:05:07Z or 2026-03-09T13:05:07.123Z
    if (text.size() < 20 || text.back() != 'Z' || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || !all_digits(text, 0, 4) || !all_digits(text, 5, 7) ||
        !all_digits(text, 8, 10) || !all_digits(text, 11, 13) || !all_digits(text, 14, 16) || !all_digits(text, 17, 19))
        return std::nullopt;
    int millis = 0;
    if (text.size() != 20) {
        if (text[19] != '.' || !all_digits(text, 20, text.size() - 1) || text.size() > 24) return std::nullopt;
        std::string fraction = text.substr(20, text.size() - 21);
        fraction.resize(3, '0');
        millis = std::stoi(fraction);
    }
    std::tm parts{};
    parts.tm_year = field(text, 0, 4) - 1900;
    parts.tm_mon = field(text, 5, 2) - 1;
    parts.tm_mday = field(text, 8, 2);
    parts.tm_hour = field(text, 11, 2);
    parts.tm_min = field(text, 14, 2);
    parts.tm_sec = field(text, 17, 2);
    if (parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 || parts.tm_min > 59 ||
        parts.tm_sec > 60)
        return std::nullopt;
    const std::time_t seconds = ::timegm(&parts);
    return static_cast<std::int64_t>(seconds) * 1000 + millis;
}

HistoryReader::HistoryReader(HistorySource source) : source_(std::move(source)) {}

HistoryReader::~HistoryReader() = default;

bool HistoryReader::ready(std::string& error) {
    if (!store_) {
        store_ = HistoryStore::open_for_reading(source_.database, error);
        if (!store_) return false;
    }
    return renderer_.is_open() || renderer_.open(source_.plugin, {source_.device_id, source_.settings, 0}, error);
}

bool HistoryReader::render(const std::vector<uint8_t>& record, Json::Value& document, std::string& error) {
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
    if (!store_->between(source_.device_id, stamp_of(since_ms), stamp_of(until_ms), kMostPoints, records, matched,
                         error)) {
        body = "history database " + source_.database + ": " + error;
        return Outcome::failed;
    }
    Json::Value out(Json::objectValue);
    out["matched"] = static_cast<Json::UInt64>(matched);
    Json::Value& times = out["t"] = Json::Value(Json::arrayValue);
    Json::Value& values = out["values"] = Json::Value(Json::objectValue);
    for (const auto& name : signals) values[name] = Json::Value(Json::arrayValue);
    Json::Value document;
    for (const auto& record : records) {
        const auto at = parse_time_param(record.stored_at);
        if (!at || !render(record.bytes, document, error)) continue;  // not a record of ours
        times.append(static_cast<Json::Int64>(*at));
        for (const auto& name : signals) {
            const auto value = plotted_value(document, name);
            if (value)
                values[name].append(std::strtod(float_text(*value).c_str(), nullptr));
            else
                values[name].append(Json::Value());
        }
    }
    body = compact_json(out);
    return Outcome::done;
}

}  // namespace pelhost
