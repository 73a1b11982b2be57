// Plots further back than the hour in memory: records from the SQLite history, rendered as
// the controller renders a stored record, through the plug-in: a device with no sinks,
// LoadFromCache, then 801 (RecordRenderer).
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// A time as a request gives it, as milliseconds since the epoch: Unix seconds ("1741525507",
// "1741525507.5"; up to 253402300799, the end of the year 9999; a fraction of up to nine
// digits, cut to the millisecond) or a UTC time ("2026-03-09T13:05:07Z", ".1Z" to ".123Z";
// the years 0000 to 9999, as the history's stored times hold them). A date or time that does
// not exist (2026-02-31, 24:00:00) is refused, not counted on into the next. Nullopt with the
// reason in `error`, worded to follow the parameter's name ("since " + error: "since has no
// date 2026-02-31"); it quotes nothing of the text but digits already checked.
std::optional<std::int64_t> parse_time_param(const std::string& text, std::string& error);
std::optional<std::int64_t> parse_time_param(const std::string& text);

class HistoryReader {
public:
    static constexpr std::size_t kMostPoints = 300;

    explicit HistoryReader(HistorySource source);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    enum class Outcome { done, busy, failed };

    // JSON {"matched":N,"t":[ms...],"values":{name:[...]}} into `body`: the records stored at
    // or after `since_ms` and before `until_ms`, at most kMostPoints of them spread evenly
    // over the range's records, oldest first, each rendered and the signals named taken from
    // it; `matched` counts the range's records before thinning. `failed` leaves a one-line
    // reason in `body`. One query at a time: another gets `busy`.
    Outcome query(const std::vector<std::string>& signals, std::int64_t since_ms, std::int64_t until_ms,
                  std::string& body);

    enum class Names {
        known,           // every name has something to plot
        bad_name,        // a name is not UTF-8 text; `body` says so without quoting it
        unknown_signal,  // `body`: the first name the device's documents plot nothing of
        failed,          // the plug-in could not tell; `body`: why
    };

    // For a handler before query(): whether the device's documents have something to plot of
    // each name, a number of that name or an alarm flag (plotted 0/1). The names are learned
    // once, from a record of zeros rendered through the plug-in (a document carries every
    // member whatever the record holds); the first call waits for a running query to end.
    Names check_signals(const std::vector<std::string>& signals, std::string& body);

private:
    bool ready(std::string& error);
    bool open_renderer(std::string& error);
    bool render(const std::vector<uint8_t>& record, Json::Value& document, std::string& error);

    HistorySource source_;
    std::mutex busy_;  // held for a query, and for learning the names; guards what follows
    std::unique_ptr<HistoryStore> store_;
    RecordRenderer renderer_;          // keeps the plug-in loaded between queries
    std::set<std::string> plottable_;  // learned once; empty until then
    bool learned_ = false;
};

}  // namespace pelhost
