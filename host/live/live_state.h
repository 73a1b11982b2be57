// What the views may know of the polling: per unit, the latest document text, the link
// counters, the link's state and when cycles completed. The output thread writes the documents,
// the poll loop the counters and the line's events, which decide the link's state: `show`, the
// status line, the page, /api/status and /metrics all read that one state from here. Readers
// take copies. The lock is held for a copy and never across I/O, so no reader can hold a poll
// cycle up.
#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/live/link_state.h"
#include "host/live/unit_events.h"
#include "host/run/link_counters.h"

namespace pelhost {

struct UnitState {
    int unit = 0;
    std::shared_ptr<const std::string> document;  // the latest 801 text; null before the first cycle
    std::shared_ptr<const Json::Value> values;    // the same, read once; null when it is no JSON
    std::string values_error;                     // why, then
    std::uint64_t cycle_serial = 0;               // grows with every completed cycle of this unit
    LinkCounters counters;
    LinkState link;                                                   // read(now) says how the link stands
    std::optional<std::chrono::steady_clock::time_point> last_cycle;  // of the latest document
    std::optional<std::chrono::system_clock::time_point> last_cycle_wall;
    std::optional<std::chrono::steady_clock::duration> last_period;  // between the last two cycles
    std::optional<Outage> outage;                                    // the last time on battery, over or not
};

// Told of each event as it happens, outside LiveState's lock, on the thread that saw it.
class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void happened(const UnitEvent& event) = 0;
};

class LiveState {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    explicit LiveState(SteadyTime started = std::chrono::steady_clock::now()) : started_(started) {}
    // With the units polled, listed from the start: a unit that never answers is seen as
    // such, not missed.
    explicit LiveState(const std::vector<int>& units, SteadyTime started = std::chrono::steady_clock::now());

    // The output thread's: a cycle's document.
    void cycle_completed(int unit, const std::string& document, std::shared_ptr<const Json::Value> values,
                         const std::string& values_error, const LinkCounters& counters, SteadyTime at, WallTime wall);

    // The poll loop's. What one exchange with a unit showed, with its counters as it left them.
    struct Exchange {
        std::optional<SteadyTime> answered;  // its last intact answer
        std::optional<SteadyTime> cycle;     // it completed a cycle
        bool unanswered = false;             // it ended with a request that had all its tries unanswered
    };
    void exchange_ended(int unit, const LinkCounters& counters, const Exchange& exchange, SteadyTime at, WallTime wall);
    // The line went, or did not open again: every unit on it is lost at once.
    void line_lost(const std::string& why, SteadyTime at, WallTime wall);
    // Also looks at the link: the data-age rule can lose it without any event of the line.
    void counters_changed(int unit, const LinkCounters& counters, SteadyTime at = std::chrono::steady_clock::now(),
                          WallTime wall = std::chrono::system_clock::now());

    // Before polling: who is told of events as they happen (none: nobody).
    void set_event_listener(EventListener* listener) { listener_ = listener; }
    // Events of before this run (from the history), oldest first: kept as this run's are, told
    // to nobody.
    void add_earlier_events(const std::vector<UnitEvent>& events);
    // The last kRecentEvents events of all units, newest first.
    std::vector<UnitEvent> recent_events() const;
    // The last time the unit was on battery, over or not, from the events kept.
    std::optional<Outage> outage(int unit) const;
    static constexpr std::size_t kRecentEvents = 50;

    // How a unit's link stands at `now`; waiting for a unit not polled.
    LinkReading link(int unit, SteadyTime now = std::chrono::steady_clock::now(),
                     WallTime wall_now = std::chrono::system_clock::now()) const;

    SteadyTime started() const { return started_; }
    std::vector<int> units() const;  // ascending
    std::optional<UnitState> unit_state(int unit) const;
    std::vector<UnitState> all_units() const;

    // Completed cycles of all units together; waits until it passes `seen` or `timeout` runs out.
    std::uint64_t wait_for_cycle(std::uint64_t seen, std::chrono::milliseconds timeout) const;

private:
    struct Watched {
        std::optional<EventFacts> facts;  // of the last document with values
        bool link_lost = false;           // as the last event said
    };

    UnitState& unit_locked(int unit);
    // The link of `unit` against what the last event said of it; an event when it changed.
    void look_at_link_locked(int unit, SteadyTime at, WallTime wall, std::vector<UnitEvent>& events);
    void keep_locked(const UnitEvent& event);
    void tell(const std::vector<UnitEvent>& events);

    const SteadyTime started_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cycle_;
    std::map<int, UnitState> units_;
    std::map<int, Watched> watched_;
    std::deque<UnitEvent> recent_;  // oldest first
    std::uint64_t cycles_ = 0;
    EventListener* listener_ = nullptr;
};

}  // namespace pelhost
