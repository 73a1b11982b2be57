// The Prometheus text exposition of every unit. Numeric signals are gauges in one family per
// quantity, in its base unit (pelmora_voltage_volts, pelmora_load_ratio, ...; signals of no
// quantity in pelmora_signal), the signal's name as label `signal`; text signals as
// pelmora_state, 1 with the text they show as label `state`; alarms as 0/1; the link counters
// as counters; whether the unit answers and when it last did. Every sample carries the unit's
// Modbus address as label `address`.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/view/document_digest.h"
#include "host/web/live_state.h"

namespace pelhost {

// A label value as the format wants it: backslash, double quote and line feed escaped.
std::string metric_label_value(const std::string& text);

// One unit's signal and alarm samples, made once per cycle.
struct UnitMetricLines {
    // By family: "pelmora_voltage_volts" → pelmora_voltage_volts{address="1",signal="..."} 220\n...
    std::map<std::string, std::string> gauges;
    std::string states;  // pelmora_state{address="1",signal="...",state="输入供电"} 1
    std::string alarms;  // pelmora_alarm{address="1",signal="..."} 0
};

UnitMetricLines unit_metric_lines(int unit, const DocumentDigest& digest);

// The whole page. `units`: every unit polled, with or without a completed cycle; `lines` by
// unit address, for the units whose documents are digested. A unit is up while its link's
// state, read at `now`, is.
std::string metrics_text(const std::vector<UnitState>& units,
                         const std::map<int, std::shared_ptr<const UnitMetricLines>>& lines,
                         std::chrono::steady_clock::time_point now);

}  // namespace pelhost
