#include "host/web/http_metrics.h"

#include <cstddef>

#include "host/base/number_text.h"

namespace pelhost {

namespace {

struct CounterRow {
    const char* name;
    const char* help;
    std::size_t LinkCounters::*field;
};

// clang-format off
constexpr CounterRow kCounters[] = {
    {"pelmora_frames_sent_total",       "Request frames written, resends included.",                 &LinkCounters::sent},
    {"pelmora_frames_answered_total",   "Answers that passed every check.",                          &LinkCounters::answered},
    {"pelmora_timeouts_total",          "Requests without a complete answer in time.",               &LinkCounters::timeouts},
    {"pelmora_crc_errors_total",        "Answers with a bad CRC.",                                   &LinkCounters::crc_errors},
    {"pelmora_rejected_answers_total",  "Other refused answers: length, unit, function, counts.",    &LinkCounters::rejected},
    {"pelmora_exceptions_total",        "Modbus exception answers.",                                 &LinkCounters::exceptions},
    {"pelmora_garbage_bytes_total",     "Bytes on the line that belonged to no answer.",             &LinkCounters::garbage_bytes},
    {"pelmora_cycles_total",            "Poll cycles completed and published.",                      &LinkCounters::cycles},
};
// clang-format on

void family_header(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

std::string unit_label(int unit) { return "{unit=\"" + std::to_string(unit) + "\"}"; }

}  // namespace

std::string metric_label_value(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

UnitMetricLines unit_metric_lines(int unit, const DocumentDigest& digest) {
    UnitMetricLines lines;
    const std::string head = "{unit=\"" + std::to_string(unit) + "\",signal=\"";
    for (const auto& group : digest.groups)
        for (const auto& row : group.rows)
            if (row.number)
                lines.signals += "pelmora_signal" + head + metric_label_value(row.name) + "\"} " + row.text + '\n';
    for (const auto& [name, active] : digest.alarms)
        lines.alarms += "pelmora_alarm" + head + metric_label_value(name) + "\"} " + (active ? "1" : "0") + '\n';
    return lines;
}

std::string metrics_text(const std::vector<UnitState>& units,
                         const std::map<int, std::shared_ptr<const UnitMetricLines>>& lines,
                         std::chrono::steady_clock::time_point now) {
    std::string out;
    out.reserve(32 * 1024);
    // Each family's samples together, every unit's, as the format asks.
    family_header(out, "pelmora_signal", "gauge", "A numeric signal of the UPS, in its register's unit.");
    for (const auto& [unit, unit_lines] : lines) out += unit_lines->signals;
    family_header(out, "pelmora_alarm", "gauge", "An alarm of the UPS: 1 active, 0 not.");
    for (const auto& [unit, unit_lines] : lines) out += unit_lines->alarms;
    for (const auto& counter : kCounters) {
        family_header(out, counter.name, "counter", counter.help);
        for (const auto& state : units)
            out += counter.name + unit_label(state.unit) + ' ' + std::to_string(state.counters.*counter.field) + '\n';
    }
    family_header(out, "pelmora_last_cycle_age_seconds", "gauge",
                  "Seconds since the last completed poll cycle (absent before the first).");
    for (const auto& state : units) {
        if (!state.last_cycle) continue;
        const std::chrono::duration<float> age = now - *state.last_cycle;
        out += "pelmora_last_cycle_age_seconds" + unit_label(state.unit) + ' ' + float_text(age.count()) + '\n';
    }
    return out;
}

}  // namespace pelhost
