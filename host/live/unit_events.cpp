/*
 * Turns successive status documents and link readings of a unit into dated events, and events into
 * text. facts_of reduces a document to a supply name, a charge and the active alarms by key;
 * events_between compares two such sets, and link_event compares a reading with whether the link
 * was lost before. Nothing is kept here between calls: the caller holds the last facts, the lost
 * flag and the outage, and passes them back in. follow_outage folds supply events, oldest first,
 * into the one outage that outage_text describes.
 */
#include "host/live/unit_events.h"

#include <algorithm>
#include <cstring>

#include "host/base/clock_text.h"
#include "host/base/number_text.h"
#include "host/view/headline.h"

namespace pelhost {

namespace {

constexpr const char* kAlerts = "AlertArray";

// A percentage as the headline writes it: whole numbers without a fraction.
std::string percent(double value) { return float_text(static_cast<float>(value)); }

// Whole seconds, with a negative span shown as 0 s. Hours and minutes appear only once reached:
// 931 s gives 931 / 60 = 15 and 931 % 60 = 31, "15 min 31 s", while 3605 s gives "1 h 0 min 5 s".
std::string duration_text(std::chrono::system_clock::duration lasted) {
    long long s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(lasted).count());
    std::string text;
    if (s >= 3600) text += std::to_string(s / 3600) + " h ";
    if (s >= 60) text += std::to_string(s / 60 % 60) + " min ";
    return text + std::to_string(s % 60) + " s";
}

// "2026-12-17" and "14:01:09" of a local time.
std::string local_date(std::chrono::system_clock::time_point when) { return local_time_text(when).substr(0, 10); }
std::string local_clock(std::chrono::system_clock::time_point when) { return local_time_text(when).substr(11, 8); }

}  // namespace

const char* event_kind_name(EventKind kind) {
    switch (kind) {
    case EventKind::supply: return "supply";
    case EventKind::alarm_raised: return "alarm raised";
    case EventKind::alarm_cleared: return "alarm cleared";
    case EventKind::link_lost: return "link lost";
    case EventKind::link_back: return "link back";
    }
    return "";
}

std::optional<EventKind> event_kind_of(const std::string& name) {
    // A new kind has to be added to this list as well as to the switch above, or its name can be
    // written but not read back.
    for (EventKind kind : {EventKind::supply, EventKind::alarm_raised, EventKind::alarm_cleared, EventKind::link_lost,
                           EventKind::link_back})
        if (name == event_kind_name(kind)) return kind;
    return std::nullopt;
}

// Compares every field, so a new field has to be added here by hand. Two absent charges are equal;
// an absent one differs from any number.
bool UnitEvent::operator==(const UnitEvent& other) const {
    return at == other.at && unit == other.unit && kind == other.kind && name == other.name &&
           sources == other.sources && signals == other.signals && battery_percent == other.battery_percent;
}

std::string event_text(const UnitEvent& event) {
    switch (event.kind) {
    case EventKind::supply: return event.name;
    case EventKind::alarm_raised:
    case EventKind::alarm_cleared:
        // The group is rebuilt by position, so the order name, sources, signals has to match
        // AlarmGroup.
        return std::string(event_kind_name(event.kind)) + ": " +
               alarm_group_text({event.name, event.sources, event.signals});
    case EventKind::link_lost: return event.name.empty() ? "link lost" : "link lost: " + event.name;
    case EventKind::link_back: return "link back";
    }
    return {};
}

std::string event_line(const UnitEvent& event) {
    return iso_time_text(event.at) + " unit " + std::to_string(event.unit) + " " + event_text(event);
}

EventFacts facts_of(const Json::Value& document) {
    EventFacts facts;
    const Headline headline = headline_of(document);
    facts.supply = headline.supply;
    facts.battery_percent = headline.battery_percent;
    // Only members that are JSON true count as active: a number or a text is passed over, and a
    // document without the object has no alarms.
    std::vector<std::string> active;
    if (document.isObject())
        if (const Json::Value* alerts = document.find(kAlerts, kAlerts + std::strlen(kAlerts));
            alerts && alerts->isObject())
            for (auto it = alerts->begin(); it != alerts->end(); ++it)
                if (it->isBool() && it->asBool()) active.push_back(it.name());
    for (AlarmGroup& group : group_alarms(active)) {
        // front() needs a group with at least one signal. Should two groups give the same key,
        // emplace keeps the first.
        std::string key = alarm_key(group.signals.front());
        facts.alarms.emplace(std::move(key), std::move(group));
    }
    return facts;
}

std::vector<UnitEvent> events_between(const EventFacts& before, EventFacts& after, int unit,
                                      std::chrono::system_clock::time_point at) {
    std::vector<UnitEvent> events;
    // With "on mains", "unknown", "on battery" in turn, the middle document gives no event and the
    // last gives one. This works only if the caller passes this same `after` as the next `before`.
    if (after.supply == "unknown") after.supply = before.supply;
    // From a supply not known, the first known one is no change.
    if (after.supply != before.supply && before.supply != "unknown") {
        UnitEvent event{at, unit, EventKind::supply, after.supply, {}, {}, after.battery_percent};
        events.push_back(std::move(event));
    }
    // Alarms are matched by key alone: from {A, B} to {B, C}, A is cleared and C raised, and B
    // gives nothing even if its sources changed. A cleared alarm carries the sources it last had.
    for (const auto& [key, group] : before.alarms)
        if (after.alarms.count(key) == 0)
            events.push_back({at, unit, EventKind::alarm_cleared, group.name, group.sources, group.signals, {}});
    for (const auto& [key, group] : after.alarms)
        if (before.alarms.count(key) == 0)
            events.push_back({at, unit, EventKind::alarm_raised, group.name, group.sources, group.signals, {}});
    return events;
}

std::optional<UnitEvent> link_event(bool was_lost, const LinkReading& reading, int unit,
                                    std::chrono::system_clock::time_point now) {
    // The caller has to keep was_lost true until link_back comes out. If it were dropped while the
    // link is still waiting, the later reading that is up would equal it here and the return would
    // go unreported.
    if (reading.lost() == was_lost) return std::nullopt;
    if (!reading.lost()) {
        // Lost until now, and not yet answered again: still waiting is no news.
        if (!reading.up()) return std::nullopt;
        return UnitEvent{now, unit, EventKind::link_back, "", {}, {}, {}};
    }
    std::string why;
    // A condition without a reason leaves the text empty, and event_text then writes just "link
    // lost".
    switch (reading.condition) {
    case LinkCondition::line_lost: why = reading.cause.empty() ? "line lost" : reading.cause; break;
    case LinkCondition::unanswered: why = "no answer"; break;
    case LinkCondition::no_cycle:
        why = "no cycle for " + std::to_string(LinkState::kNoCycleAfter.count()) + " s";
        break;
    case LinkCondition::waiting:
    case LinkCondition::up: break;
    }
    return UnitEvent{reading.lost_since_wall.value_or(now), unit, EventKind::link_lost, why, {}, {}, {}};
}

// Opens an outage at the first "on battery" and closes it at the next supply of any other name,
// "off" and "on bypass" included. A repeated "on battery" keeps the first start; one after a
// closed outage replaces it.
void follow_outage(std::optional<Outage>& outage, const UnitEvent& event) {
    if (event.kind != EventKind::supply) return;
    if (event.name == "on battery") {
        if (!outage || outage->to) outage = Outage{event.at, std::nullopt, event.battery_percent, std::nullopt};
    } else if (outage && !outage->to) {
        outage->to = event.at;
        outage->battery_to = event.battery_percent;
    }
}

std::optional<Outage> last_outage(const std::vector<UnitEvent>& events, int unit) {
    std::optional<Outage> outage;
    // Newest first would go wrong: "on mains" would find nothing to close, and the older "on
    // battery" would then open an outage without an end.
    for (const UnitEvent& event : events)
        if (event.unit == unit) follow_outage(outage, event);
    return outage;
}

std::optional<std::string> outage_text(const std::optional<Outage>& outage, std::chrono::system_clock::time_point now) {
    if (!outage) return std::nullopt;
    const std::string today = local_date(now);
    // The start is compared with today and the end with the start's day, so an outage from 23:50
    // yesterday to 00:10 today shows a date on both.
    const auto when = [&](std::chrono::system_clock::time_point at, const std::string& day) {
        return local_date(at) == day ? local_clock(at) : local_date(at) + " " + local_clock(at);
    };
    if (!outage->to) return "on battery since " + when(outage->from, today) + ", " + duration_text(now - outage->from);
    // An outage that ended exactly 24 hours ago is still shown. One still running has returned
    // above, whatever its age.
    if (now - *outage->to > kRecentOutage) return std::nullopt;
    std::string text = "last outage " + when(outage->from, today) + "–" + when(*outage->to, local_date(outage->from)) +
                       ", " + duration_text(*outage->to - outage->from);
    // The charge is left out unless both ends were read.
    if (outage->battery_from && outage->battery_to)
        text += ", battery " + percent(*outage->battery_from) + " → " + percent(*outage->battery_to) + " %";
    return text;
}

}  // namespace pelhost
