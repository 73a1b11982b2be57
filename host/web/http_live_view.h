// What the page and /metrics show of each unit, made once per completed cycle on a thread
// of its own (never on the poll thread, never per request): the grouped signals, the active
// alarms with the time each was first seen, the metric samples, the last hour of numbers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/live/live_state.h"
#include "host/web/http_metrics.h"
#include "host/web/http_series.h"

namespace pelhost {

class LiveView {
public:
    explicit LiveView(const LiveState& live) : live_(live) {}
    ~LiveView() { stop(); }
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    void start();
    void stop();

    // Digests the units whose documents are new since the last call.
    void refresh();

    // {"unit":1,"serial":N,"cycle_at":"...Z","update_time":"...","headline":"on mains · load 40 % · ...",
    //  "alarms":[{"name","ascii","sources","signals","since"}],
    //  "groups":[{"prefix","title","signals":[{"name","ascii","text","numeric","unit"}]}]};
    // null before the first. The headline is the document's part, without the link's; "ascii" is
    // the signal's ASCII name (ascii_names.h), "" for a name of none; "unit" is the symbol of a
    // number's unit ("V", "%"), "" for a pure number or a text.
    std::shared_ptr<const std::string> view(int unit) const;
    std::map<int, std::shared_ptr<const UnitMetricLines>> metric_lines() const;
    SignalSeries::Extract series(int unit, const std::vector<std::string>& names, std::int64_t since_ms) const;
    // The first of `names` that the unit's latest digest has nothing to plot of (the series
    // keeps its numbers, and its alarm flags as 0/1); nullopt when it has them all, or when
    // the unit has no digest yet to tell by (its series is empty then).
    std::optional<std::string> unknown_signal(int unit, const std::vector<std::string>& names) const;

private:
    struct Published {
        std::shared_ptr<const std::string> view;
        std::shared_ptr<const UnitMetricLines> metrics;
        SignalSeries series;
        std::set<std::string> plottable;  // of the latest digest
    };
    struct Tracked {
        std::uint64_t serial = 0;
        std::map<std::string, std::chrono::system_clock::time_point> alarm_since;
    };

    void digest_unit(const UnitState& state, Tracked& tracked);

    const LiveState& live_;
    std::mutex refresh_mutex_;  // one refresh at a time; guards tracked_
    std::map<int, Tracked> tracked_;
    mutable std::mutex mutex_;  // guards published_, held for swaps and copies only
    std::map<int, Published> published_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace pelhost
