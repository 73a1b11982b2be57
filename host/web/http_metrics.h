// The Prometheus text exposition of every unit. Numeric signals are gauges in one family per
// quantity, in its base unit (pelmora_voltage_volts, pelmora_load_ratio, ...), the signal's name
// as label `signal`, with `phase` (L1, L2, L3) and `side` (input, bypass, output, battery) where
// its name has them; counts of modules in pelmora_modules, other numbers of no quantity in
// pelmora_signal; text signals as pelmora_state, 1 with the text they show as label `state`, and
// status bits as pelmora_state 0/1; alarms as 0/1; the link counters as counters; whether the
// unit answers and when it last did. Every sample carries the unit's Modbus address as label
// `unit`.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/live/live_state.h"
#include "host/view/document_digest.h"

namespace pelhost {

// A label value as the format wants it: backslash, double quote and line feed escaped.
std::string metric_label_value(const std::string& text);

// One unit's signal and alarm samples, made once per cycle.
struct UnitMetricLines {
    // By family: "pelmora_voltage_volts" →
    // pelmora_voltage_volts{unit="1",signal="...",name="output.l1.voltage",phase="L1",side="output"} 220\n...
    std::map<std::string, std::string> gauges;
    std::string states;  // pelmora_state{unit="1",signal="...",name="...",state="输入供电"} 1; status bits 0/1
    std::string alarms;  // pelmora_alarm{unit="1",signal="...",name="..."} 0
};

UnitMetricLines unit_metric_lines(int unit, const DocumentDigest& digest);

// What the host runs and where its units are, for pelmora_build_info{version,plugin} and
// pelmora_device_info{unit,port}, each 1. A family is left out while what it says is unknown
// (an empty version; an empty port).
struct MetricsInfo {
    std::string version;  // pelmora-host's
    std::string plugin;   // the plug-in it runs
    std::string port;     // the line its units are on: a serial device, tcp://HOST:PORT
};

// The whole page. `units`: every unit polled, with or without a completed cycle; `lines` by
// unit address, for the units whose documents are digested. A unit is up while its link's
// state, read at `now`, is.
std::string metrics_text(const std::vector<UnitState>& units,
                         const std::map<int, std::shared_ptr<const UnitMetricLines>>& lines,
                         std::chrono::steady_clock::time_point now, const MetricsInfo& info = {});

}  // namespace pelhost
