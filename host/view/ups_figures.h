// Figures of the whole UPS worked out from one document, for the views that speak another
// protocol's terms (NUT, SNMP's UPS-MIB): the battery string's voltage and current, whether
// the battery is low, whether the output is overloaded, the active alarm flags. One place, so
// that every protocol says the same of the same document.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

namespace pelhost {

// A numeric member of the document, as it shows it (its own unit); none when missing or no
// finite number.
std::optional<double> document_number(const Json::Value& document, const char* name);

// An alarm flag of the document's AlertArray is set.
bool alarm_flag_set(const Json::Value& document, const char* name);

// The names of the alarm flags set, in the document's order.
std::vector<std::string> alarm_flags_set(const Json::Value& document);

// The two battery groups are in series: the string's voltage is their sum (V).
std::optional<double> battery_string_volts(const Json::Value& document);

// The current through the string (A, the same through both groups: their mean), positive while
// charging and negative while discharging.
std::optional<double> battery_string_amps(const Json::Value& document);

// The UPS's own battery-low alarm, or a backup time under `runtime_low_s`.
bool battery_low(const Json::Value& document, long runtime_low_s);

// The UPS's overload alarm, its own or the parallel system's.
bool output_overloaded(const Json::Value& document);

}  // namespace pelhost
