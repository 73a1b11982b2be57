// The UPS's state at a glance, worked out from one document as the register map defines its
// status words and values: what supplies the load, the output load, the battery's charge and
// backup time, how many alarms are active. The link's state comes from the poll loop, not the
// document: the caller names it.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <optional>
#include <string>

namespace pelhost {

struct Headline {
    // "on mains", "on battery", "on bypass", "off", or "unknown" when the status says nothing
    // a person could act on.
    std::string supply = "unknown";
    std::optional<double> load_percent;     // the most loaded output phase
    std::optional<double> battery_percent;  // charge
    std::optional<double> backup_minutes;
    std::size_t alarms = 0;  // active ones, the same alarm of the unit and its modules once
};

Headline headline_of(const Json::Value& document);

// The link's state for the headline: "link ok", or "no answer for 70 s" once the last cycle
// is older than `stale_after_s`, "no answer yet" before the first.
std::string link_text(std::optional<double> last_cycle_age_s, double stale_after_s);

// "on mains · load 40 % · battery 100 % · 45 min · no alarms · link ok"; values the document
// lacks are left out.
std::string headline_text(const Headline& headline, const std::string& link);

}  // namespace pelhost
