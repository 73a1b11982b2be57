#include "host/web/http_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <json/value.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "host/base/clock_text.h"
#include "host/base/compact_json.h"
#include "host/base/number_text.h"
#include "host/web/http_assets.h"
#include "host/web/http_live_view.h"
#include "host/web/http_metrics.h"
#include "host/web/http_task_queue.h"

namespace pelhost {

namespace {

// A page, a scraper and a few more at once; everything else waits its turn.
constexpr std::size_t kWorkers = 4;
constexpr std::size_t kQueueLength = 32;
constexpr time_t kReadTimeoutS = 5;
constexpr time_t kWriteTimeoutS = 5;
constexpr time_t kKeepAliveS = 2;
constexpr std::size_t kKeepAliveRequests = 100;
constexpr std::size_t kMostBody = 1024;  // nothing here takes a body
constexpr std::size_t kMostSignals = 16;
constexpr std::size_t kMostNameBytes = 256;
constexpr std::int64_t kHourMs = 60 * 60 * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

using Clock = std::chrono::steady_clock;

void reply_error(httplib::Response& res, int status, const std::string& message) {
    Json::Value body(Json::objectValue);
    body["error"] = message;
    res.status = status;
    res.set_content(compact_json(body), kJson);
}

std::int64_t wall_ms(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The unit a request asks for: ?unit=N, else the lowest one polled. Nullopt when it asks for
// none we poll; `error` then says why.
std::optional<int> unit_of(const httplib::Request& req, const LiveState& live, std::string& error) {
    const std::vector<int> units = live.units();
    if (!req.has_param("unit")) {
        if (units.empty()) error = "no unit has been polled yet";
        return units.empty() ? std::nullopt : std::optional<int>(units.front());
    }
    const std::string text = req.get_param_value("unit");
    int unit = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), unit);
    if (ec != std::errc() || end != text.data() + text.size() ||
        std::find(units.begin(), units.end(), unit) == units.end()) {
        error = "no unit \"" + text + "\" is polled here";
        return std::nullopt;
    }
    return unit;
}

bool signal_names(const httplib::Request& req, std::vector<std::string>& names, std::string& error) {
    const std::size_t count = req.get_param_value_count("signal");
    if (count == 0 || count > kMostSignals) {
        error = "name 1 to " + std::to_string(kMostSignals) + " signals with ?signal=";
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = req.get_param_value("signal", i);
        if (name.empty() || name.size() > kMostNameBytes) {
            error = "a signal name is empty or too long";
            return false;
        }
        names.push_back(std::move(name));
    }
    return true;
}

bool time_param(const httplib::Request& req, const char* key, std::int64_t fallback, std::int64_t& ms,
                std::string& error) {
    if (!req.has_param(key)) {
        ms = fallback;
        return true;
    }
    const auto parsed = parse_time_param(req.get_param_value(key));
    if (!parsed) {
        error = std::string(key) + " takes Unix seconds or a UTC time like 2026-03-09T13:05:07Z";
        return false;
    }
    ms = *parsed;
    return true;
}

Json::Value unit_status(const UnitState& state, Clock::time_point now, Clock::time_point started) {
    Json::Value unit(Json::objectValue);
    const LinkCounters& c = state.counters;
    unit["unit"] = state.unit;
    unit["serial"] = static_cast<Json::UInt64>(state.cycle_serial);
    unit["sent"] = static_cast<Json::UInt64>(c.sent);
    unit["answered"] = static_cast<Json::UInt64>(c.answered);
    unit["timeouts"] = static_cast<Json::UInt64>(c.timeouts);
    unit["crc_errors"] = static_cast<Json::UInt64>(c.crc_errors);
    unit["rejected"] = static_cast<Json::UInt64>(c.rejected);
    unit["exceptions"] = static_cast<Json::UInt64>(c.exceptions);
    unit["garbage_bytes"] = static_cast<Json::UInt64>(c.garbage_bytes);
    unit["cycles"] = static_cast<Json::UInt64>(c.cycles);
    unit["last_cycle_at"] = state.last_cycle_wall ? Json::Value(utc_stamp_text(*state.last_cycle_wall)) : Json::Value();
    unit["last_cycle_age_s"] = state.last_cycle ? Json::Value(seconds(now - *state.last_cycle)) : Json::Value();
    unit["last_period_s"] = state.last_period ? Json::Value(seconds(*state.last_period)) : Json::Value();
    unit["last_answer_at"] = c.last_answer_wall ? Json::Value(utc_stamp_text(*c.last_answer_wall)) : Json::Value();
    // Never a cycle: stale once the host has been up that long.
    unit["stale"] = now - state.last_cycle.value_or(started) >= HttpServer::kStaleAfter;
    return unit;
}

Json::Value float_array(const std::vector<float>& values) {
    Json::Value array(Json::arrayValue);
    // Each as the shortest decimal of its float, which is its register's resolution.
    for (const float value : values)
        array.append(std::isnan(value) ? Json::Value() : Json::Value(std::strtod(float_text(value).c_str(), nullptr)));
    return array;
}

bool is_ipv4_loopback(const std::string& host) {
    return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

void close_on_exec(socket_t sock) {
    // Only SO_REUSEADDR: a second host on the same port fails instead of sharing it.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
}

}  // namespace

bool parse_listen_address(const std::string& text, ListenAddress& address, std::string& error) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "needs [IPv6]:PORT, got \"" + text + "\"";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon == std::string::npos) {
        port = text;
    } else {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) {
            error = "takes an IPv6 address in brackets, [::1]:8080, got \"" + text + "\"";
            return false;
        }
    }
    int number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) {
        error = "needs ADDR:PORT with a port from 0 to 65535, got \"" + text + "\"";
        return false;
    }
    if (host.empty()) host = "127.0.0.1";  // never more than this machine unless asked
    address.host = host;
    address.port = number;
    address.loopback = is_ipv4_loopback(host) || host == "::1" || host == "localhost";
    return true;
}

HttpServer::HttpServer(const LiveState& live, HttpConfig config)
    : live_(live), config_(std::move(config)), view_(std::make_unique<LiveView>(live)) {
    if (config_.history) history_ = std::make_unique<HistoryReader>(*config_.history);
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(std::string& error) {
    ListenAddress address;
    if (!parse_listen_address(config_.listen, address, error)) return false;

    server_ = std::make_unique<httplib::Server>();
    server_->new_task_queue = [] { return new BoundedTaskQueue(kWorkers, kQueueLength); };
    server_->set_socket_options(close_on_exec);
    server_->set_tcp_nodelay(true);  // head and body go out as separate writes
    server_->set_read_timeout(kReadTimeoutS, 0);
    server_->set_write_timeout(kWriteTimeoutS, 0);
    server_->set_keep_alive_timeout(kKeepAliveS);
    server_->set_keep_alive_max_count(kKeepAliveRequests);
    server_->set_payload_max_length(kMostBody);
    // clang-format off
    server_->set_default_headers({
        {"Content-Security-Policy", kPolicy},
        {"X-Content-Type-Options",  "nosniff"},
        {"X-Frame-Options",         "DENY"},
        {"Referrer-Policy",         "no-referrer"},
        {"Cache-Control",           "no-store"},
    });
    // clang-format on
    add_routes();

    errno = 0;
    int port = address.port;
    if (port == 0)
        port = server_->bind_to_any_port(address.host);
    else if (!server_->bind_to_port(address.host, port))
        port = -1;
    if (port < 0) {
        error = "cannot listen on " + config_.listen + (errno ? std::string(": ") + std::strerror(errno) : "");
        server_.reset();
        return false;
    }
    const bool ipv6 = address.host.find(':') != std::string::npos;
    const std::string authority = (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port);
    url_ = "http://" + authority + "/";
    if (address.loopback) {
        // A page elsewhere that points a name of its own at 127.0.0.1 gets nothing.
        const std::string suffix = ":" + std::to_string(port);
        allowed_hosts_ = {authority, "127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix};
    }
    view_->start();
    thread_ = std::thread([this] {
        yield_to_polling();
        server_->listen_after_bind();
    });
    // stop() before the accept loop has begun would go unnoticed, and the loop run forever.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void HttpServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    view_->stop();
}

bool HttpServer::host_allowed(const std::string& host) const {
    if (allowed_hosts_.empty() || host.empty()) return true;
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return allowed_hosts_.count(lower) > 0;
}

void HttpServer::add_routes() {
    httplib::Server& s = *server_;
    using httplib::Request;
    using httplib::Response;

    s.set_pre_routing_handler([this](const Request& req, Response& res) {
        if (!host_allowed(req.get_header_value("Host"))) {
            reply_error(res, 403, "this server answers to " + url_ + " only");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            reply_error(res, 405, "read-only: GET and HEAD only");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_exception_handler(
        [](const Request&, Response& res, const std::exception_ptr&) { reply_error(res, 500, "internal error"); });

    for (std::size_t i = 0; i < kWebAssetCount; ++i) {
        const WebAsset& asset = kWebAssets[i];
        s.Get(asset.path, [&asset](const Request&, Response& res) {
            res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.content_type);
        });
    }

    s.Get("/api/document", [this](const Request& req, Response& res) {
        std::string error;
        const auto unit = unit_of(req, live_, error);
        if (!unit) return reply_error(res, 404, error);
        const auto state = live_.unit_state(*unit);
        if (!state || !state->document) return reply_error(res, 503, "no cycle has completed yet");
        res.set_content(*state->document, kJson);
    });

    s.Get("/api/view", [this](const Request& req, Response& res) {
        std::string error;
        const auto unit = unit_of(req, live_, error);
        if (!unit) return reply_error(res, 404, error);
        const auto view = view_->view(*unit);
        if (!view) return reply_error(res, 503, "no cycle has completed yet");
        res.set_content(*view, kJson);
    });

    s.Get("/api/status", [this](const Request&, Response& res) {
        const auto now = Clock::now();
        Json::Value status(Json::objectValue);
        status["now"] = utc_stamp_text(std::chrono::system_clock::now());
        status["stale_after_s"] = static_cast<Json::Int64>(kStaleAfter.count());
        status["history"] = history_ != nullptr;
        Json::Value& units = status["units"] = Json::Value(Json::arrayValue);
        bool stale = live_.all_units().empty() && now - live_.started() >= kStaleAfter;
        for (const UnitState& state : live_.all_units()) {
            units.append(unit_status(state, now, live_.started()));
            stale = stale || units[units.size() - 1]["stale"].asBool();
        }
        status["stale"] = stale;
        res.set_content(compact_json(status), kJson);
    });

    s.Get("/api/series", [this](const Request& req, Response& res) {
        std::string error;
        const auto unit = unit_of(req, live_, error);
        if (!unit) return reply_error(res, 404, error);
        std::vector<std::string> names;
        std::int64_t since = 0;
        const std::int64_t now = wall_ms(std::chrono::system_clock::now());
        if (!signal_names(req, names, error) || !time_param(req, "since", now - kHourMs, since, error))
            return reply_error(res, 400, error);
        const auto extract = view_->series(*unit, names, since);
        Json::Value out(Json::objectValue);
        out["unit"] = *unit;
        Json::Value& times = out["t"] = Json::Value(Json::arrayValue);
        for (const auto at : extract.at_ms) times.append(static_cast<Json::Int64>(at));
        Json::Value& values = out["values"] = Json::Value(Json::objectValue);
        for (const auto& [name, samples] : extract.values) values[name] = float_array(samples);
        res.set_content(compact_json(out), kJson);
    });

    s.Get("/api/history", [this](const Request& req, Response& res) {
        if (!history_) return reply_error(res, 404, "no history here: start pelmora-host with --history FILE");
        std::vector<std::string> names;
        std::string error;
        std::int64_t since = 0;
        std::int64_t until = 0;
        const std::int64_t now = wall_ms(std::chrono::system_clock::now());
        if (!signal_names(req, names, error) || !time_param(req, "since", now - kDayMs, since, error) ||
            !time_param(req, "until", now + kHourMs, until, error))
            return reply_error(res, 400, error);
        std::string body;
        switch (history_->query(names, since, until, body)) {
        case HistoryReader::Outcome::done: return res.set_content(body, kJson);
        case HistoryReader::Outcome::busy:
            res.set_header("Retry-After", "1");
            return reply_error(res, 503, "another history query is running");
        case HistoryReader::Outcome::failed: return reply_error(res, 500, body);
        }
    });

    s.Get("/metrics", [this](const Request&, Response& res) {
        res.set_content(metrics_text(live_.all_units(), view_->metric_lines(), Clock::now()), kMetricsType);
    });

    s.set_error_handler([](const Request&, Response& res) {
        if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", kText);
    });
}

}  // namespace pelhost
