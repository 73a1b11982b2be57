// The Prometheus text exposition of every unit: numeric signals as gauges, alarms as 0/1,
// the link counters as counters, the age of the last cycle.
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
    std::string signals;  // pelmora_signal{unit="1",signal="..."} 220
    std::string alarms;   // pelmora_alarm{unit="1",signal="..."} 0
};

UnitMetricLines unit_metric_lines(int unit, const DocumentDigest& digest);

// The whole page; `lines` by unit address, for the units whose documents are digested.
std::string metrics_text(const std::vector<UnitState>& units,
                         const std::map<int, std::shared_ptr<const UnitMetricLines>>& lines,
                         std::chrono::steady_clock::time_point now);

}  // namespace pelhost
