/*
 * Keeps the newest results per unit for threads that read while cycles go on. A completed cycle
 * replaces its unit's state and raises one count shared by all units, under a single mutex. A
 * waiter sleeps on that count, then fetches state in a separate call, which returns a copy taken
 * under the lock.
 */
#include "host/web/live_state.h"

namespace pelhost {

LiveState::LiveState(const std::vector<int>& units, SteadyTime started) : started_(started) {
    for (const int unit : units) units_[unit].unit = unit;
}

void LiveState::cycle_completed(int unit, const std::string& document, std::shared_ptr<const Json::Value> values,
                                const std::string& values_error, const LinkCounters& counters, SteadyTime at,
                                WallTime wall) {
    // Built outside the lock: readers share the text without copying it.
    auto text = std::make_shared<const std::string>(document);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        UnitState& state = units_[unit];
        state.unit = unit;
        // Must run before last_cycle is overwritten below: completions at 10 s and 12 s give 2 s,
        // while a first cycle leaves the period as it was.
        if (state.last_cycle) state.last_period = at - *state.last_cycle;
        state.document.swap(text);
        state.values.swap(values);
        state.values_error = values_error;
        ++state.cycle_serial;
        state.counters = counters;
        state.last_cycle = at;
        state.last_cycle_wall = wall;
        ++cycles_;
    }
    cycle_.notify_all();
    // The previous text, if this was its last holder, is freed here, outside the lock.
}

// Wakes no waiter and leaves the cycle count alone.
void LiveState::counters_changed(int unit, const LinkCounters& counters) {
    const std::lock_guard<std::mutex> lock(mutex_);
    UnitState& state = units_[unit];
    state.unit = unit;
    state.counters = counters;
}

std::vector<int> LiveState::units() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> list;
    for (const auto& entry : units_) list.push_back(entry.first);
    return list;
}

std::optional<UnitState> LiveState::unit_state(int unit) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = units_.find(unit);
    // Looked up with find, so asking about an unknown unit does not add it.
    if (found == units_.end()) return std::nullopt;
    return found->second;
}

std::vector<UnitState> LiveState::all_units() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<UnitState> list;
    for (const auto& entry : units_) list.push_back(entry.second);
    return list;
}

std::uint64_t LiveState::wait_for_cycle(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // With seen 5 and the count already 6 this returns 6 at once; a timeout returns 5 again.
    cycle_.wait_for(lock, timeout, [&] { return cycles_ != seen; });
    return cycles_;
}

}  // namespace pelhost
