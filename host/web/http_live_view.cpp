/*
 * Turns each unit's newest document into the texts and numbers that requests are answered from, on
 * a background thread that wakes when a cycle completes. refresh() picks the units with a new
 * serial, and digest_unit() builds the page's JSON, the metric lines and the plot numbers before
 * publishing them together. Two locks split the work: one covers a whole refresh and what is
 * remembered between digests, the other covers only the published results. Readers take the second
 * alone, so they do not wait for a digest being built.
 */
#include "host/web/http_live_view.h"

#include <json/value.h>

#include <algorithm>
#include <cstdio>

#include "host/base/clock_text.h"
#include "host/base/compact_json.h"
#include "host/base/say.h"
#include "host/base/thread_priority.h"
#include "host/view/alarm_groups.h"
#include "host/view/ascii_names.h"
#include "host/view/document_digest.h"
#include "host/view/headline.h"
#include "host/view/signal_units.h"

namespace pelhost {

namespace {

// Limits each wait for a cycle, so the thread looks at stopping_ again even when no cycles arrive;
// stop() may have to wait about this long.
constexpr auto kWake = std::chrono::milliseconds(250);

// The document's part of the headline, as `show` prints it: everything but the link's part,
// which the page takes from /api/status as it goes.
std::string headline_without_link(const Json::Value& document) {
    // With an empty link text the headline can end in a separator with nothing after it, which is
    // cut off here. The size test comes first because the subtraction would wrap around on a
    // shorter text.
    static const std::string kSeparator = " · ";
    std::string text = headline_text(headline_of(document), "");
    if (text.size() >= kSeparator.size() &&
        text.compare(text.size() - kSeparator.size(), kSeparator.size(), kSeparator) == 0)
        text.resize(text.size() - kSeparator.size());
    return text;
}

}  // namespace

// Can follow a stop(), but not another start(): assigning to a std::thread that is still joinable
// ends the program.
void LiveView::start() {
    stopping_ = false;
    thread_ = std::thread([this] {
        yield_to_polling();
        std::uint64_t seen = 0;
        while (!stopping_) {
            const std::uint64_t now = live_.wait_for_cycle(seen, kWake);
            // The wait ran out without a new cycle; go back and check stopping_.
            if (now == seen) continue;
            seen = now;
            refresh();
        }
    });
}

void LiveView::stop() {
    stopping_ = true;
    // The test lets stop() run twice, or without a start(), as it does when the destructor follows
    // an explicit stop.
    if (thread_.joinable()) thread_.join();
}

void LiveView::refresh() {
    const std::lock_guard<std::mutex> lock(refresh_mutex_);
    for (const UnitState& state : live_.all_units()) {
        Tracked& tracked = tracked_[state.unit];
        // Only the newest document counts: cycles faster than this thread are skipped.
        if (!state.document || state.cycle_serial == tracked.serial) continue;
        // Marked as seen before the digest, so a document that cannot be read is reported once and
        // not on every later refresh.
        tracked.serial = state.cycle_serial;
        digest_unit(state, tracked);
    }
}

void LiveView::digest_unit(const UnitState& state, Tracked& tracked) {
    DocumentDigest digest;
    // Returning here leaves the unit's last good view, metrics and alarm times in place.
    if (!state.values || !state.values->isObject()) {
        const std::string error = state.values ? "the document is not a JSON object" : state.values_error;
        say("unit " + std::to_string(state.unit) + ": the document does not read as JSON: " + error);
        return;
    }
    digest_document(*state.values, digest);
    // One time for the whole digest: the view's cycle_at, the start of new alarms and the point in
    // the series all agree.
    const auto wall = state.last_cycle_wall.value_or(std::chrono::system_clock::now());

    // Built afresh from the alarms now set, taking over the start times already known. An alarm
    // seen at 10:00:00 and still set at 10:00:05 keeps 10:00:00.
    std::map<std::string, std::chrono::system_clock::time_point> since;
    Json::Value view(Json::objectValue);
    view["unit"] = state.unit;
    view["serial"] = static_cast<Json::UInt64>(state.cycle_serial);
    view["cycle_at"] = iso_time_text(wall);
    view["update_time"] = digest.update_time;
    view["headline"] = headline_without_link(*state.values);
    // The same alarm of the unit and its modules once, with its sources, since the first of
    // them was seen.
    Json::Value& alarms = view["alarms"] = Json::Value(Json::arrayValue);
    std::vector<std::string> raised;
    for (const auto& [name, on] : digest.alarms) {
        if (!on) continue;
        raised.push_back(name);
        const auto seen = tracked.alarm_since.find(name);
        since[name] = seen == tracked.alarm_since.end() ? wall : seen->second;
    }
    for (const AlarmGroup& group : group_alarms(raised)) {
        Json::Value alarm(Json::objectValue);
        alarm["name"] = group.name;
        alarm["ascii"] = ascii_name_of(group.name);
        auto first = wall;
        Json::Value& sources = alarm["sources"] = Json::Value(Json::arrayValue);
        Json::Value& signals = alarm["signals"] = Json::Value(Json::arrayValue);
        for (std::size_t i = 0; i < group.signals.size(); ++i) {
            sources.append(group.sources[i]);
            signals.append(group.signals[i]);
            // The earliest source decides: with the unit's alarm seen at 10:00:05 and a module's
            // at 10:00:00, the group shows 10:00:00. The lookup relies on the group's signals
            // being names from `raised`; another name would be inserted with the epoch as its
            // time.
            first = std::min(first, since[group.signals[i]]);
        }
        alarm["since"] = iso_time_text(first);
        alarms.append(alarm);
    }
    tracked.alarm_since.swap(since);  // a cleared alarm is forgotten; raised again, it is new

    Json::Value& groups = view["groups"] = Json::Value(Json::arrayValue);
    // Alarm flags plot as 0/1, as the history plots them; a number of the same name comes later
    // and wins.
    std::vector<std::pair<std::string, double>> numbers;
    for (const auto& [name, active] : digest.alarms) numbers.emplace_back(name, active ? 1.0 : 0.0);
    for (const auto& group : digest.groups) {
        if (group.rows.empty()) continue;
        Json::Value entry(Json::objectValue);
        entry["prefix"] = group.prefix;
        entry["title"] = group.title;
        Json::Value& signals = entry["signals"] = Json::Value(Json::arrayValue);
        for (const auto& row : group.rows) {
            Json::Value signal(Json::objectValue);
            signal["name"] = row.name;
            signal["ascii"] = ascii_name_of(row.name);
            signal["text"] = row.text;
            signal["numeric"] = row.number.has_value();
            // Text rows get no unit, even if their name would have one.
            const SignalUnit* unit = row.number ? unit_of_signal(row.name) : nullptr;
            signal["unit"] = unit ? unit->symbol : "";
            signals.append(signal);
            if (row.number) numbers.emplace_back(row.name, *row.number);
        }
        groups.append(entry);
    }

    // Everything is built before the lock below is taken, so readers are held up only for the
    // swaps and the series' new points.
    std::set<std::string> plottable;
    for (const auto& number : numbers) plottable.insert(number.first);
    auto text = std::make_shared<const std::string>(compact_json(view));
    auto metrics = std::make_shared<const UnitMetricLines>(unit_metric_lines(state.unit, digest));
    const auto at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    // Declared after the new values on purpose of order: locals are destroyed in reverse, so the
    // lock is released first and the old texts swapped into them are freed after it.
    const std::lock_guard<std::mutex> lock(mutex_);
    Published& published = published_[state.unit];
    published.view.swap(text);
    published.metrics.swap(metrics);
    published.series.add(at_ms, numbers);
    published.plottable.swap(plottable);
}

// The caller shares ownership of the text, so it stays whole while a later digest publishes
// another in its place.
std::shared_ptr<const std::string> LiveView::view(int unit) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = published_.find(unit);
    return found == published_.end() ? nullptr : found->second.view;
}

std::map<int, std::shared_ptr<const UnitMetricLines>> LiveView::metric_lines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::map<int, std::shared_ptr<const UnitMetricLines>> lines;
    for (const auto& [unit, published] : published_)
        if (published.metrics) lines.emplace(unit, published.metrics);
    return lines;
}

SignalSeries::Extract LiveView::series(int unit, const std::vector<std::string>& names, std::int64_t since_ms) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // find() and not [], so asking for an unknown unit adds no empty entry for it.
    const auto found = published_.find(unit);
    if (found == published_.end()) return {};
    return found->second.series.extract(names, since_ms);
}

std::optional<std::string> LiveView::unknown_signal(int unit, const std::vector<std::string>& names) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = published_.find(unit);
    if (found == published_.end()) return std::nullopt;
    for (const auto& name : names)
        if (found->second.plottable.count(name) == 0) return name;
    return std::nullopt;
}

}  // namespace pelhost
