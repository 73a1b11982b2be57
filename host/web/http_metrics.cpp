/*
 * Writes the UPS signals, alarms and link counters in the Prometheus text format. It works in two
 * steps: unit_metric_lines() turns one unit's digest into finished sample lines sorted by family,
 * and metrics_text() joins the lines of all units under one header per family. The first step
 * depends only on the digest, so its result can be kept between requests. The second adds what
 * changes without a new document, such as link state and counters. A family's samples must stand
 * together in the output, which is why they are filed by family and not by unit.
 */
#include "host/web/http_metrics.h"

#include <algorithm>
#include <cstddef>

#include "host/view/ascii_names.h"
#include "host/view/signal_units.h"

namespace pelhost {

namespace {

// One counter family. The member pointer says which count of LinkCounters it reads, so a further
// counter needs only another row in a table.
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
    {"pelmora_line_failures_total",     "The line lost or not opened again: a vanished device, a connection closed or refused.", &LinkCounters::line_failures},
    {"pelmora_crc_errors_total",        "Answers with a bad CRC.",                                   &LinkCounters::crc_errors},
    {"pelmora_rejected_answers_total",  "Other refused answers: length, unit, function, counts.",    &LinkCounters::rejected},
    {"pelmora_exceptions_total",        "Modbus exception answers.",                                 &LinkCounters::exceptions},
    {"pelmora_garbage_bytes_total",     "Bytes on the line that belonged to no answer.",             &LinkCounters::garbage_bytes},
    {"pelmora_cycles_total",            "Poll cycles completed and published.",                      &LinkCounters::cycles},
};
// A unit followed on another master's bus (--listen): what was heard, and how much of it served.
constexpr CounterRow kListenCounters[] = {
    {"pelmora_requests_heard_total",    "Requests another master sent, to any unit.",                &LinkCounters::requests_heard},
    {"pelmora_answers_heard_total",     "Answers heard on the bus, exceptions included.",            &LinkCounters::answers_heard},
    {"pelmora_answers_taken_total",     "Heard answers to the request this unit's poll would send.", &LinkCounters::taken},
    {"pelmora_answers_skipped_total",   "Heard answers to other requests or units, or to none heard.", &LinkCounters::skipped},
};
// clang-format on

void family_header(std::string& out, const char* name, const char* type, const char* help) {
    // Name and help are written as they are, so a help text must hold no line break or backslash,
    // which the format would want escaped.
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

constexpr const char* kOtherSignals = "pelmora_signal";
constexpr const char* kCounts = "pelmora_modules";

// A closed label set, for samples that carry only the unit. The signal samples build theirs in
// unit_metric_lines(), which leaves the brace open.
std::string unit_label(int unit) { return "{unit=\"" + std::to_string(unit) + "\"}"; }

// A plain byte search is enough for the Chinese words: in UTF-8 a whole character never matches in
// the middle of others.
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What a dashboard groups by, read from the signal's name: its phase ("输出A相电流": L1) and its
// side of the UPS ("输入", "旁路", "输出", "电池"), each left out when the name has none.
std::string place_labels(const std::string& name) {
    // The quantity follows the group's name ("整机数据-"): only that part tells.
    const auto dash = name.find('-');
    // "整机数据-输出A相电流" is cut to "输出A相电流", which gives phase L1 and side output. A name without a
    // dash is searched whole.
    const std::string part = dash == std::string::npos ? name : name.substr(dash + 1);
    // Each label brings its own leading comma, so the result can be appended to a label set that
    // already has an entry, and an empty result leaves no stray comma.
    std::string labels;
    if (contains(part, "A相"))
        labels += ",phase=\"L1\"";
    else if (contains(part, "B相"))
        labels += ",phase=\"L2\"";
    else if (contains(part, "C相"))
        labels += ",phase=\"L3\"";
    // clang-format off
    static constexpr std::pair<const char*, const char*> kSides[] = {
        {"输入", "input"}, {"旁路", "bypass"}, {"输出", "output"}, {"电池", "battery"},
    };
    // clang-format on
    for (const auto& [word, side] : kSides)
        if (contains(part, word)) {
            // The first word in the table's order decides, wherever it stands in the name.
            // Stopping there keeps the side label from being written twice, as a label name may
            // occur only once in a sample.
            labels += std::string(",side=\"") + side + '"';
            break;
        }
    return labels;
}

// Unix seconds, to the millisecond.
std::string unix_seconds_text(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    std::string text = std::to_string(ms / 1000);
    if (const auto fraction = ms % 1000; fraction != 0) {
        // Adding 1000 keeps the leading zeros: 50 ms becomes "1050", then "050", and without its
        // last zero "05", so the text ends in ".05" and not ".5". A whole second gets no fraction
        // at all.
        std::string digits = std::to_string(1000 + fraction).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.' + digits;
    }
    return text;
}

}  // namespace

// Escapes the three characters the format gives a meaning inside a quoted label value. Left bare,
// a quote would end the value early and a line break would split the sample. Other bytes, UTF-8
// included, pass unchanged.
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

// Sorts each row of the digest into states or gauges and adds the alarms, as complete lines ending
// in a line break. The order of the tests matters: text first, then status bits, and what remains
// is a quantity, a count or a plain number.
UnitMetricLines unit_metric_lines(int unit, const DocumentDigest& digest) {
    UnitMetricLines lines;
    // Ends inside the open quote of the signal label; the lambda below adds the value and closes
    // the quote.
    const std::string head = "{unit=\"" + std::to_string(unit) + "\",signal=\"";
    const auto labels = [&](const std::string& name) {
        // Beside the signal's name its ASCII one, for queries typed on any keyboard.
        const std::string ascii = ascii_name_of(name);
        // The brace stays open so that a caller can add a label of its own. For unit 1 and
        // "输出A相电流" the set reads {unit="1",signal="输出A相电流", then name if there is an ASCII one,
        // then phase="L1",side="output".
        return head + metric_label_value(name) + '"' + (ascii.empty() ? "" : ",name=\"" + ascii + '"') +
               place_labels(name);
    };
    for (const auto& group : digest.groups)
        for (const auto& row : group.rows) {
            // A text has no number to report, so it goes into the state label with the value 1.
            // When the text changes, the old series ends and another begins.
            if (!row.number) {
                lines.states +=
                    "pelmora_state" + labels(row.name) + ",state=\"" + metric_label_value(row.text) + "\"} 1\n";
                continue;
            }
            // A status bit is a state that reads 0 or 1, not a quantity.
            if (contains(row.name, "状态位-")) {
                lines.states += "pelmora_state" + labels(row.name) + "} " + row.text + '\n';
                continue;
            }
            const SignalUnit* quantity = unit_of_signal(row.name);
            // A known physical unit decides first; the word for a count is looked for only in
            // names without one, and the rest share one family.
            const std::string family = quantity                     ? quantity->family
                                       : contains(row.name, "台数") ? kCounts
                                                                    : kOtherSignals;
            // A quantity is converted to its family's base unit, so the samples in one family can
            // be compared. Counts and plain numbers keep the text the digest shows.
            lines.gauges[family] +=
                family + labels(row.name) + "} " + (quantity ? base_unit_text(*quantity, row.text) : row.text) + '\n';
        }
    for (const auto& [name, active] : digest.alarms)
        lines.alarms += "pelmora_alarm" + labels(name) + "} " + (active ? "1" : "0") + '\n';
    return lines;
}

// Puts the stored lines and the present link state into one text. `units` and `lines` are walked
// separately, so a unit that has no digest yet still gets its up, timestamp and counter samples.
std::string metrics_text(const std::vector<UnitState>& units,
                         const std::map<int, std::shared_ptr<const UnitMetricLines>>& lines,
                         std::chrono::steady_clock::time_point now, const MetricsInfo& info) {
    std::string out;
    // Room for a typical answer, to spare repeated growth; a longer text still fits.
    out.reserve(32 * 1024);
    if (!info.version.empty()) {
        family_header(out, "pelmora_build_info", "gauge", "pelmora-host's version and the plug-in it runs: 1.");
        out += "pelmora_build_info{version=\"" + metric_label_value(info.version) + "\",plugin=\"" +
               metric_label_value(info.plugin) + "\"} 1\n";
    }
    if (!info.port.empty() && !units.empty()) {
        family_header(out, "pelmora_device_info", "gauge", "Each unit polled and the line it is on: 1.");
        for (const auto& state : units)
            out += "pelmora_device_info{unit=\"" + std::to_string(state.unit) + "\",port=\"" +
                   metric_label_value(info.port) + "\"} 1\n";
    }
    // Each family's samples together, every unit's, as the format asks; a family no unit has
    // samples of is left out.
    const auto gauge_family = [&](const char* family, const char* help) {
        // Collected before the header is written, so a family without samples leaves no header
        // behind.
        std::string samples;
        for (const auto& [unit, unit_lines] : lines)
            if (const auto found = unit_lines->gauges.find(family); found != unit_lines->gauges.end())
                samples += found->second;
        if (samples.empty()) return;
        family_header(out, family, "gauge", help);
        out += samples;
    };
    // Gauges are printed by the names asked for here and in the two calls below, so lines filed
    // under any other family would be left out.
    for (const SignalUnit& unit : signal_units()) gauge_family(unit.family, unit.help);
    gauge_family(kCounts, "A count the UPS reports: modules powered, modules on the inverter.");
    gauge_family(kOtherSignals, "A numeric signal of the UPS of no physical unit and no count.");
    // Unlike the gauge families, this header and the alarm one are written even when no unit has
    // samples.
    family_header(out, "pelmora_state", "gauge",
                  "A state of the UPS: a text signal (a status, a mode, a breaker) is 1 with the text it shows as "
                  "label state; a status bit is 0 or 1.");
    for (const auto& [unit, unit_lines] : lines) out += unit_lines->states;
    family_header(out, "pelmora_alarm", "gauge", "An alarm of the UPS: 1 active, 0 not.");
    for (const auto& [unit, unit_lines] : lines) out += unit_lines->alarms;

    // Taken from the constant the link state uses, so the help text keeps up when the limit
    // changes.
    const std::string no_cycle_seconds = std::to_string(LinkState::kNoCycleAfter.count());
    family_header(out, "pelmora_up", "gauge",
                  ("1 while the link to the unit is up: it answered since the line was last lost or a request "
                   "last had all its tries unanswered, and a poll cycle completed within the last " +
                   no_cycle_seconds + " s; 0 before the first answer or after.")
                      .c_str());
    // Read once before the loop, so every unit is judged at the same moment.
    const auto wall_now = std::chrono::system_clock::now();
    for (const auto& state : units) {
        const bool up = state.link.read(now, wall_now).up();
        out += "pelmora_up" + unit_label(state.unit) + (up ? " 1\n" : " 0\n");
    }
    family_header(out, "pelmora_last_cycle_timestamp_seconds", "gauge",
                  "Unix time of the last completed poll cycle; 0 before the first.");
    // The zero keeps the series present for a unit that has not completed a cycle.
    for (const auto& state : units)
        out += "pelmora_last_cycle_timestamp_seconds" + unit_label(state.unit) + ' ' +
               (state.last_cycle_wall ? unix_seconds_text(*state.last_cycle_wall) : "0") + '\n';
    // Each counter family, its samples for the units `counts` says have it.
    auto counter_families = [&](const auto& rows, auto counts) {
        // `rows` is taken as a reference to the array itself, so tables of different lengths both
        // work without a count being passed.
        for (const CounterRow& counter : rows) {
            family_header(out, counter.name, "counter", counter.help);
            for (const auto& state : units)
                if (counts(state))
                    out += counter.name + unit_label(state.unit) + ' ' + std::to_string(state.counters.*counter.field) +
                           '\n';
        }
    };
    counter_families(kCounters, [](const UnitState&) { return true; });
    // Only a listener has these: a polling host hears nothing but its own answers.
    const auto listens = [](const UnitState& state) { return state.counters.listening; };
    // The any_of test keeps out bare headers when no unit listens. If only some do, the filter
    // gives samples to those alone.
    if (std::any_of(units.begin(), units.end(), listens)) counter_families(kListenCounters, listens);
    return out;
}

}  // namespace pelhost
