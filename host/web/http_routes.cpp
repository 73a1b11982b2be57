/*
 * Maps a request's path to its answer: a web asset, a JSON document or the metrics text.
 * HttpRoutes::answer picks the handler by exact path; handlers that take parameters check them
 * through the helpers at the top, which fill an error string that becomes a 4xx reply. Live data
 * comes from live_ and view_, stored samples from history_, which may be null. The handlers are
 * const and work in locals, so concurrent calls share only those sources.
 */
#include "host/web/http_routes.h"

#include <json/value.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "host/base/clock_text.h"
#include "host/base/compact_json.h"
#include "host/base/number_text.h"
#include "host/base/utf8.h"
#include "host/live/link_state.h"
#include "host/view/ascii_names.h"
#include "host/web/http_assets.h"
#include "host/web/http_history.h"
#include "host/web/http_live_view.h"
#include "host/web/http_metrics.h"

namespace pelhost {

namespace {

constexpr std::size_t kMostSignals = 16;
// Counted in bytes of the decoded name, not in characters: 256 bytes hold at most 85 characters of
// three bytes each.
constexpr std::size_t kMostNameBytes = 256;
constexpr std::int64_t kHourMs = 60 * 60 * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

using Clock = std::chrono::steady_clock;

std::int64_t wall_ms(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The unit a request asks for: ?unit=N, else the lowest one polled. Nullopt when it asks for
// none we poll; `error` then says why.
std::optional<int> unit_of(const HttpRequest& req, const LiveState& live, std::string& error) {
    const std::vector<int> units = live.units();
    if (!req.has("unit")) {
        if (units.empty()) error = "no unit has been polled yet";
        return units.empty() ? std::nullopt : std::optional<int>(units.front());
    }
    const std::string text = req.value("unit");
    int unit = 0;
    // from_chars takes no leading blank or '+', and `end` must reach the end of the text, so "1x"
    // is refused although 1 was read. An empty ?unit= is refused too and does not fall back to the
    // first unit.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), unit);
    if (ec != std::errc() || end != text.data() + text.size() ||
        std::find(units.begin(), units.end(), unit) == units.end()) {
        // Echoed only as UTF-8 text, so that the answer stays UTF-8 JSON.
        error = valid_utf8(text) ? "no unit \"" + text + "\" is polled here" : "the unit asked for is not UTF-8 text";
        return std::nullopt;
    }
    return unit;
}

// Collects the ?signal= parameters and checks them before any lookup. Repeats are kept and count
// towards the limit, so 17 parameters are refused even when they all name one signal. On false,
// `names` may hold unchecked entries and must not be used.
bool signal_names(const HttpRequest& req, std::vector<std::string>& names, std::string& error) {
    names = req.values("signal");
    if (names.empty() || names.size() > kMostSignals) {
        error = "name 1 to " + std::to_string(kMostSignals) + " signals with ?signal=";
        return false;
    }
    for (const auto& name : names) {
        if (name.empty() || name.size() > kMostNameBytes) {
            error = "a signal name is empty or too long";
            return false;
        }
        // Never echoed back, so the answer stays UTF-8 JSON.
        if (!valid_utf8(name)) {
            error = "a signal name is not UTF-8 text";
            return false;
        }
    }
    return true;
}

// An absent parameter gives the fallback and cannot fail; one that is present but empty goes to
// the parser like any other text. On failure the parser's reason follows the key in `error`, and
// `ms` is left as it was.
bool time_param(const HttpRequest& req, const char* key, std::int64_t fallback, std::int64_t& ms, std::string& error) {
    if (!req.has(key)) {
        ms = fallback;
        return true;
    }
    std::string why;
    const auto parsed = parse_time_param(req.value(key), why);
    if (!parsed) {
        error = std::string(key) + " " + why;
        return false;
    }
    ms = *parsed;
    return true;
}

// Both clocks are passed in so that all units of one answer are measured against the same moment.
// Times and ages not known yet go out as null, so their keys are still there for a reader to find.
Json::Value unit_status(const UnitState& state, Clock::time_point now, std::chrono::system_clock::time_point wall_now) {
    Json::Value unit(Json::objectValue);
    const LinkCounters& c = state.counters;
    unit["unit"] = state.unit;
    unit["serial"] = static_cast<Json::UInt64>(state.cycle_serial);
    unit["sent"] = static_cast<Json::UInt64>(c.sent);
    unit["answered"] = static_cast<Json::UInt64>(c.answered);
    unit["timeouts"] = static_cast<Json::UInt64>(c.timeouts);
    unit["line_failures"] = static_cast<Json::UInt64>(c.line_failures);
    unit["last_line_failure"] = c.line_failures > 0 ? Json::Value(c.last_line_failure) : Json::Value();
    unit["crc_errors"] = static_cast<Json::UInt64>(c.crc_errors);
    unit["rejected"] = static_cast<Json::UInt64>(c.rejected);
    unit["exceptions"] = static_cast<Json::UInt64>(c.exceptions);
    unit["garbage_bytes"] = static_cast<Json::UInt64>(c.garbage_bytes);
    unit["cycles"] = static_cast<Json::UInt64>(c.cycles);
    // These keys exist only for a listening link, so a reader must test for them and not take
    // their absence for 0.
    if (c.listening) {
        unit["requests_heard"] = static_cast<Json::UInt64>(c.requests_heard);
        unit["answers_heard"] = static_cast<Json::UInt64>(c.answers_heard);
        unit["taken"] = static_cast<Json::UInt64>(c.taken);
        unit["skipped"] = static_cast<Json::UInt64>(c.skipped);
    }
    unit["last_cycle_at"] = state.last_cycle_wall ? Json::Value(iso_time_text(*state.last_cycle_wall)) : Json::Value();
    // The age comes from the steady clock, so setting the system's time does not change it;
    // last_cycle_at is wall time and can jump.
    unit["last_cycle_age_s"] = state.last_cycle ? Json::Value(seconds(now - *state.last_cycle)) : Json::Value();
    unit["last_period_s"] = state.last_period ? Json::Value(seconds(*state.last_period)) : Json::Value();
    unit["last_answer_at"] = c.last_answer_wall ? Json::Value(iso_time_text(*c.last_answer_wall)) : Json::Value();
    // The link's state, as every view reads it, and the headline's link part as `show` words it.
    const LinkReading link = state.link.read(now, wall_now);
    unit["up"] = link.up();
    unit["lost"] = link.lost();
    unit["link"] = link_text(link);
    unit["lost_since"] = link.lost_since_wall ? Json::Value(iso_time_text(*link.lost_since_wall)) : Json::Value();
    // The values shown were read before the link was lost, or it is lost now.
    unit["stale"] = link.stale(state.last_cycle);
    return unit;
}

// NaN becomes null, as JSON has no NaN, and keeps its place so that later samples do not shift.
// Widening a float directly would show its rounding: 0.1f as a double is 0.10000000149011612,
// while the way through the text gives 0.1.
Json::Value float_array(const std::vector<float>& values) {
    Json::Value array(Json::arrayValue);
    // Each as the shortest decimal of its float, which is its register's resolution.
    for (const float value : values)
        array.append(std::isnan(value) ? Json::Value() : Json::Value(std::strtod(float_text(value).c_str(), nullptr)));
    return array;
}

HttpReply json(const Json::Value& value) { return HttpReply::of(200, kJson, compact_json(value)); }

}  // namespace

HttpReply HttpRoutes::answer(const HttpRequest& request) const {
    const std::string& path = request.path;
    // Assets are tried first, so one with the same path as a route would hide it. Paths are
    // compared with their escapes still in them, so "/api%2Fstatus" does not reach the status
    // route.
    for (std::size_t i = 0; i < kWebAssetCount; ++i) {
        const WebAsset& asset = kWebAssets[i];
        if (path != asset.path) continue;
        HttpReply reply;
        reply.content_type = asset.content_type;
        // No copy is made and `owned` stays unset, so the asset's bytes must outlive the reply.
        reply.body = std::string_view(reinterpret_cast<const char*>(asset.data), asset.size);
        return reply;
    }
    if (path == "/api/document") return document(request);
    if (path == "/api/view") return view(request);
    if (path == "/api/status") return status();
    if (path == "/api/series") return series(request);
    if (path == "/api/history") return history(request);
    if (path == "/metrics") return metrics();
    if (path == "/api/events") return events();
    return HttpReply::error(404, "nothing here: the page is at /");
}

HttpReply HttpRoutes::document(const HttpRequest& request) const {
    std::string error;
    const auto unit = unit_of(request, live_, error);
    if (!unit) return HttpReply::error(404, error);
    auto state = live_.unit_state(*unit);
    // The 404 above means the unit is not polled here; 503 means it is, but has nothing to show
    // yet, so asking again later can succeed.
    if (!state || !state->document) return HttpReply::error(503, "no cycle has completed yet");
    return HttpReply::shared(kJson, std::move(state->document));
}

HttpReply HttpRoutes::view(const HttpRequest& request) const {
    std::string error;
    const auto unit = unit_of(request, live_, error);
    if (!unit) return HttpReply::error(404, error);
    auto view = view_.view(*unit);
    if (!view) return HttpReply::error(503, "no cycle has completed yet");
    return HttpReply::shared(kJson, std::move(view));
}

HttpReply HttpRoutes::status() const {
    const auto now = Clock::now();
    Json::Value status(Json::objectValue);
    status["now"] = iso_time_text(std::chrono::system_clock::now());
    // The data-age rule: a line that answers but completes no cycle for this long is lost too.
    status["stale_after_s"] = static_cast<Json::Int64>(kStaleAfter.count());
    status["history"] = history_ != nullptr;
    Json::Value& units = status["units"] = Json::Value(Json::arrayValue);
    const auto wall_now = std::chrono::system_clock::now();
    const std::vector<UnitState> all = live_.all_units();
    // With no units there is no link to judge, so the answer turns stale only once kStaleAfter has
    // passed since the start. With units, a single stale one is enough to set the flag.
    bool stale = all.empty() && now - live_.started() >= kStaleAfter;
    for (const UnitState& state : all) {
        units.append(unit_status(state, now, wall_now));
        stale = stale || units[units.size() - 1]["stale"].asBool();
    }
    status["stale"] = stale;
    return json(status);
}

HttpReply HttpRoutes::series(const HttpRequest& request) const {
    std::string error;
    const auto unit = unit_of(request, live_, error);
    if (!unit) return HttpReply::error(404, error);
    std::vector<std::string> names;
    std::int64_t since = 0;
    const std::int64_t now = wall_ms(std::chrono::system_clock::now());
    // The || stops at the first failure, so `error` holds the reason of the parameter that failed
    // first. Without ?since= the window opens 3,600,000 ms before now.
    if (!signal_names(request, names, error) || !time_param(request, "since", now - kHourMs, since, error))
        return HttpReply::error(400, error);
    // The names have passed the UTF-8 check by now, so the unknown one can be echoed without
    // spoiling the JSON.
    if (const auto unknown = view_.unknown_signal(*unit, names))
        return HttpReply::error(404,
                                "unit " + std::to_string(*unit) + " has no signal to plot named \"" + *unknown + "\"");
    const auto extract = view_.series(*unit, names, since);
    Json::Value out(Json::objectValue);
    out["unit"] = *unit;
    Json::Value& times = out["t"] = Json::Value(Json::arrayValue);
    for (const auto at : extract.at_ms) times.append(static_cast<Json::Int64>(at));
    Json::Value& values = out["values"] = Json::Value(Json::objectValue);
    for (const auto& [name, samples] : extract.values) values[name] = float_array(samples);
    return json(out);
}

HttpReply HttpRoutes::history(const HttpRequest& request) const {
    if (!history_) return HttpReply::error(404, "no history here: start pelmora-host with --history FILE");
    std::vector<std::string> names;
    std::string error;
    std::int64_t since = 0;
    std::int64_t until = 0;
    const std::int64_t now = wall_ms(std::chrono::system_clock::now());
    // The default window runs from 24 hours back to one hour ahead, so samples stamped a little
    // after this clock's now still fall inside it.
    if (!signal_names(request, names, error) || !time_param(request, "since", now - kDayMs, since, error) ||
        !time_param(request, "until", now + kHourMs, until, error))
        return HttpReply::error(400, error);
    std::string body;
    // What `body` holds depends on the result: a message to send for bad_name and failed, the bare
    // signal name for unknown_signal. After the query below it is the finished JSON or the error
    // text.
    switch (history_->check_signals(names, body)) {
    case HistoryReader::Names::known: break;
    case HistoryReader::Names::bad_name: return HttpReply::error(400, body);
    case HistoryReader::Names::unknown_signal:
        return HttpReply::error(404, "the history has no signal to plot named \"" + body + "\"");
    case HistoryReader::Names::failed: return HttpReply::error(500, body);
    }
    switch (history_->query(names, since, until, body)) {
    case HistoryReader::Outcome::done: return HttpReply::of(200, kJson, std::move(body));
    // Another query in progress is a passing state, so it gets 503 and a wait of one second, not
    // the 500 of a failed query.
    case HistoryReader::Outcome::busy: {
        HttpReply reply = HttpReply::error(503, "another history query is running");
        reply.headers.emplace_back("Retry-After", "1");
        return reply;
    }
    case HistoryReader::Outcome::failed: break;
    }
    return HttpReply::error(500, body);
}

// The units and their rendered lines are read one after the other, not as one snapshot, so a unit
// can be listed while it has no lines yet.
HttpReply HttpRoutes::metrics() const {
    return HttpReply::of(200, kMetricsType, metrics_text(live_.all_units(), view_.metric_lines(), Clock::now(), info_));
}

}  // namespace pelhost

namespace pelhost {

// {"events":[{"time","unit","kind","event","event_ascii","name","sources","signals","battery_percent"}]}:
// the last events of every unit, newest first; "event" is the text the listings show, "event_ascii"
// the same with an alarm by its ASCII name.
HttpReply HttpRoutes::events() const {
    Json::Value out(Json::objectValue);
    Json::Value& list = out["events"] = Json::Value(Json::arrayValue);
    for (const UnitEvent& event : live_.recent_events()) {
        Json::Value entry(Json::objectValue);
        entry["time"] = iso_time_text(event.at);
        entry["unit"] = event.unit;
        entry["kind"] = event_kind_name(event.kind);
        entry["event"] = event_text(event);
        // The same with an alarm by its ASCII name, for the page's switch.
        UnitEvent ascii = event;
        const bool alarm = event.kind == EventKind::alarm_raised || event.kind == EventKind::alarm_cleared;
        // An alarm without an ASCII name, like an event of any other kind, gives an empty string
        // here and keeps its own name, so event_ascii then reads the same as event.
        if (std::string name = alarm ? ascii_name_of(event.name) : ""; !name.empty()) ascii.name = std::move(name);
        entry["event_ascii"] = event_text(ascii);
        entry["name"] = event.name;
        Json::Value& sources = entry["sources"] = Json::Value(Json::arrayValue);
        for (const std::string& source : event.sources) sources.append(source);
        Json::Value& signals = entry["signals"] = Json::Value(Json::arrayValue);
        for (const std::string& signal : event.signals) signals.append(signal);
        // Null means the event carries no percentage; a charge of 0 is a value and goes out as 0.
        entry["battery_percent"] = event.battery_percent ? Json::Value(*event.battery_percent) : Json::Value();
        list.append(entry);
    }
    return json(out);
}

}  // namespace pelhost
