/*
 * Holds the state of the polled units behind one mutex and turns changes in it into events. Each
 * writer updates the state under the lock, gathers its events in a local list and hands that list
 * to tell once the lock is released. Document events come from comparing the facts of two cycles,
 * link events from look_at_link_locked, and both pass through keep_locked into the recent list and
 * the unit's outage. Methods ending in _locked take no lock themselves.
 */
#include "host/live/live_state.h"

namespace pelhost {

LiveState::LiveState(const std::vector<int>& units, SteadyTime started) : started_(started) {
    // No lock is needed yet: no other thread can know the object while it is being constructed.
    for (const int unit : units) unit_locked(unit);
}

UnitState& LiveState::unit_locked(int unit) {
    const auto [found, added] = units_.try_emplace(unit);
    if (added) {
        found->second.unit = unit;
        // A default LinkState would count from the moment of insertion; with started_ a unit added
        // later is measured from the same start as the others.
        found->second.link = LinkState(started_);
    }
    return found->second;
}

// Stores the document and its time but leaves state.link alone: the link hears of a cycle through
// exchange_ended.
void LiveState::cycle_completed(int unit, const std::string& document, std::shared_ptr<const Json::Value> values,
                                const std::string& values_error, const LinkCounters& counters, SteadyTime at,
                                WallTime wall) {
    // Built outside the lock: readers share the text without copying it.
    auto text = std::make_shared<const std::string>(document);
    std::optional<EventFacts> facts;
    if (values) facts = facts_of(*values);
    std::vector<UnitEvent> events;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        UnitState& state = unit_locked(unit);
        // The first document of a run has nothing to compare with: it gives no event.
        if (facts) {
            Watched& watched = watched_[unit];
            // Compare before the facts are replaced. A document without values skips this block,
            // so the next one with values is compared with the last facts known.
            if (watched.facts) events = events_between(*watched.facts, *facts, unit, wall);
            watched.facts = std::move(facts);
            for (const UnitEvent& event : events) keep_locked(event);
        }
        // Must precede the update of last_cycle: cycles at 100 s and 108 s give a period of 8 s,
        // and the first cycle gives none.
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
    tell(events);
    // The previous text, if this was its last holder, is freed here, outside the lock.
}

void LiveState::exchange_ended(int unit, const LinkCounters& counters, const Exchange& exchange, SteadyTime at,
                               WallTime wall) {
    std::vector<UnitEvent> events;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        UnitState& state = unit_locked(unit);
        state.counters = counters;
        // In the order they came: the answers, then a cycle or the request left unanswered.
        if (exchange.answered) state.link.answered(*exchange.answered);
        if (exchange.cycle) state.link.cycle_completed(*exchange.cycle);
        // Comes after answered, which clears a loss: an exchange that got an answer and then ran
        // out of tries has to end as lost.
        if (exchange.unanswered) state.link.unanswered(at, wall);
        // Looked at once, after all the facts are in, so one exchange gives at most one link
        // event.
        look_at_link_locked(unit, at, wall, events);
    }
    tell(events);
}

void LiveState::line_lost(const std::string& why, SteadyTime at, WallTime wall) {
    std::vector<UnitEvent> events;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : units_) {
            entry.second.link.line_lost(why, at, wall);
            look_at_link_locked(entry.first, at, wall, events);
        }
    }
    tell(events);
}

void LiveState::counters_changed(int unit, const LinkCounters& counters, SteadyTime at, WallTime wall) {
    std::vector<UnitEvent> events;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        unit_locked(unit).counters = counters;
        look_at_link_locked(unit, at, wall, events);
    }
    tell(events);
}

void LiveState::look_at_link_locked(int unit, SteadyTime at, WallTime wall, std::vector<UnitEvent>& events) {
    Watched& watched = watched_[unit];
    const auto event = link_event(watched.link_lost, unit_locked(unit).link.read(at, wall), unit, wall);
    if (!event) return;
    // Remembers what was last reported, which the next look is compared with.
    watched.link_lost = event->kind == EventKind::link_lost;
    keep_locked(*event);
    events.push_back(*event);
}

void LiveState::keep_locked(const UnitEvent& event) {
    recent_.push_back(event);
    while (recent_.size() > kRecentEvents) recent_.pop_front();
    // The outage is followed as events pass through, so it outlives their removal from recent_,
    // which drops the oldest at the 51st.
    if (const auto found = units_.find(event.unit); found != units_.end()) follow_outage(found->second.outage, event);
}

// Call without the lock: a listener may then read this object without a deadlock. Events reach it
// in the order they were gathered.
void LiveState::tell(const std::vector<UnitEvent>& events) {
    if (!listener_) return;
    for (const UnitEvent& event : events) listener_->happened(event);
}

// Call before polling starts: events are appended at the back, so older ones added late would be
// listed as the newest.
void LiveState::add_earlier_events(const std::vector<UnitEvent>& events) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Only the units polled now: another's events are not this run's to show.
    for (const UnitEvent& event : events)
        if (units_.count(event.unit) > 0) keep_locked(event);
}

std::vector<UnitEvent> LiveState::recent_events() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {recent_.rbegin(), recent_.rend()};
}

LinkReading LiveState::link(int unit, SteadyTime now, WallTime wall_now) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = units_.find(unit);
    if (found == units_.end()) return LinkState(started_).read(now, wall_now);
    return found->second.link.read(now, wall_now);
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
    if (found == units_.end()) return std::nullopt;
    // The copy shares the document and the values through their pointers, so little is copied
    // under the lock.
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
    // The mutex is released while waiting, and the test guards against spurious wake-ups. With
    // seen at 7, a completed cycle returns 8 at once and a timeout returns 7; pass the result as
    // the next seen.
    cycle_.wait_for(lock, timeout, [&] { return cycles_ != seen; });
    return cycles_;
}

}  // namespace pelhost

namespace pelhost {

std::optional<Outage> LiveState::outage(int unit) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = units_.find(unit);
    // An unknown unit and a unit with no outage kept give the same empty result.
    return found == units_.end() ? std::nullopt : found->second.outage;
}

}  // namespace pelhost
