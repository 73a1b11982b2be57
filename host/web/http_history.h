// Plots further back than the hour in memory: records from the SQLite history, rendered as
// the controller renders a stored record, through the plug-in: a device with no sinks,
// LoadFromCache, then 801 (RecordRenderer).
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/run/record_document.h"

namespace pelhost {

class HistoryStore;

struct HistorySource {
    std::string database;
    std::string plugin;
    unsigned int device_id;
    Json::Value settings;
};

// "1741525507" or "1741525507.5" (Unix seconds) or "2026-03-09T13:05:07Z" / ".123Z" (UTC),
// as milliseconds since the epoch.
std::optional<std::int64_t> parse_time_param(const std::string& text);

class HistoryReader {
public:
    static constexpr std::size_t kMostPoints = 300;

    explicit HistoryReader(HistorySource source);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    enum class Outcome { done, busy, failed };

    // JSON {"signals":[...],"t":[ms...],"values":{name:[...]},"matched":N} into `body`;
    // `failed` leaves a one-line reason there. One query at a time: another gets `busy`.
    Outcome query(const std::vector<std::string>& signals, std::int64_t since_ms, std::int64_t until_ms,
                  std::string& body);

private:
    bool ready(std::string& error);
    bool render(const std::vector<uint8_t>& record, Json::Value& document, std::string& error);

    HistorySource source_;
    std::mutex busy_;
    std::unique_ptr<HistoryStore> store_;
    RecordRenderer renderer_;  // keeps the plug-in loaded between queries
};

}  // namespace pelhost
