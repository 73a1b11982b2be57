// What happened to a unit, worked out on the host from one document to the next and from the
// link's state: the supply changing (named as the headline names it), an alarm raised or
// cleared, the link lost or back. The same alarm of the whole unit and of its modules (the
// unit's "整机告警位-市电电压异常" and module 1's "模块1-整流模块市电电压异常") is one alarm
// with several sources: raised when the first of them is, cleared when the last of them is.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/live/link_state.h"
#include "host/view/alarm_groups.h"

namespace pelhost {

enum class EventKind { supply, alarm_raised, alarm_cleared, link_lost, link_back };

// "supply", "alarm raised", "alarm cleared", "link lost", "link back": stored and served so.
const char* event_kind_name(EventKind kind);
std::optional<EventKind> event_kind_of(const std::string& name);

struct UnitEvent {
    using WallTime = std::chrono::system_clock::time_point;

    WallTime at;
    int unit = 0;
    EventKind kind = EventKind::supply;
    // supply: "on mains", "on battery", "on bypass", "off"; an alarm: its group's name; link
    // lost: why ("connection closed by the server", "no answer", "no cycle for 60 s").
    std::string name;
    std::vector<std::string> sources;       // an alarm's
    std::vector<std::string> signals;       // an alarm's
    std::optional<double> battery_percent;  // supply: the charge the document that showed it read

    bool operator==(const UnitEvent& other) const;
};

// "on battery", "alarm raised: 整机告警位-市电电压异常 (unit, module 1)", "link lost: no answer",
// "link back".
std::string event_text(const UnitEvent& event);
// One line of a listing: "2026-12-17T14:01:09+08:00 unit 1 on battery".
std::string event_line(const UnitEvent& event);

// What one document says that events are made of.
struct EventFacts {
    std::string supply;  // as the headline names it; "unknown" when the status says nothing
    std::optional<double> battery_percent;
    std::map<std::string, AlarmGroup> alarms;  // the active ones, by alarm_key
};

EventFacts facts_of(const Json::Value& document);

// What changed from `before` to `after` (documents of `unit`, `after` completed `at`): the
// supply first, then the alarms cleared, then those raised. A supply that says nothing
// ("unknown") changes nothing: `after` then keeps the supply of `before`, so that the next
// document is compared with the last one known.
std::vector<UnitEvent> events_between(const EventFacts& before, EventFacts& after, int unit,
                                      std::chrono::system_clock::time_point at);

// A link lost or back between two readings of it; none when it stayed so. Lost at the time the
// loss began, back at `now`.
std::optional<UnitEvent> link_event(bool was_lost, const LinkReading& reading, int unit,
                                    std::chrono::system_clock::time_point now);

// The last time on battery, from a unit's events oldest first.
struct Outage {
    std::chrono::system_clock::time_point from;
    std::optional<std::chrono::system_clock::time_point> to;  // none: still on battery
    std::optional<double> battery_from;
    std::optional<double> battery_to;
};
std::optional<Outage> last_outage(const std::vector<UnitEvent>& events, int unit);
// The same one event at a time: `outage` as the unit's events up to `event` leave it.
void follow_outage(std::optional<Outage>& outage, const UnitEvent& event);

// How long an outage stays in `show`'s headline area after it ended: a day, so that the one of
// the night before is still there in the morning.
constexpr std::chrono::hours kRecentOutage{24};

// "last outage 14:01:09–14:16:40, 15 min 31 s, battery 100 → 71 %" (the date before a time
// not of today's, or not of the start's day), or while it lasts "on battery since 14:01:09,
// 3 min 2 s"; none when there is no outage or it ended more than kRecentOutage before `now`.
std::optional<std::string> outage_text(const std::optional<Outage>& outage, std::chrono::system_clock::time_point now);

}  // namespace pelhost
