// pelmora-host --serve: the live page, its JSON, and /metrics for Prometheus. Read-only; it
// learns the polling only through LiveState. One network thread serves every connection
// (event-driven: a slow or silent client holds a connection slot and a bounded buffer, never a
// thread), with caps on connections, request size and time, so no client can hold a poll cycle
// up or make the process grow.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/live/live_state.h"
#include "host/web/http_history.h"
#include "host/web/http_routes.h"

namespace pelhost {

class LiveView;

struct ListenAddress {
    std::string host;  // as given to bind: "127.0.0.1", "::1", "0.0.0.0", a name
    int port = 0;      // 0: any free port
    bool loopback = true;
};

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:8080", ":8080" or "8080" (loopback). "*" is no
// address: every interface is 0.0.0.0 or [::].
bool parse_listen_address(const std::string& text, ListenAddress& address, std::string& error);

struct HttpConfig {
    HttpConfig(std::string listen_at, std::optional<HistorySource> history_source,
               std::vector<std::string> allowed_hosts, MetricsInfo metrics_info = {})
        : listen(std::move(listen_at)),
          history(std::move(history_source)),
          allow_hosts(std::move(allowed_hosts)),
          info(std::move(metrics_info)) {}

    std::string listen;
    std::optional<HistorySource> history;  // --history given
    std::vector<std::string> allow_hosts;  // --allow-host: further names the Host header may give
    MetricsInfo info;                      // for pelmora_build_info and pelmora_device_info
};

// The server's bounds.
struct HttpLimits {
    std::size_t connections = 64;                 // at the cap an idle one makes room, else the newcomer is refused
    std::size_t head_bytes = 8192;                // request line and headers; beyond: 431
    std::chrono::milliseconds head_time{10000};   // for a whole request head, from the first wait
    std::chrono::milliseconds write_time{15000};  // for a whole answer
    std::chrono::milliseconds linger_time{2000};  // reading what a refused client still sends
    // History and series answers are worked out off the network thread, one at a time; this
    // many more wait their turn, each still holding its connection. Beyond: 503 with Retry-After.
    std::size_t waiting_work = 4;
    std::chrono::milliseconds work_time{10000};  // for such an answer, its wait included; beyond: 503
    unsigned requests_per_connection = 100;
};

class HttpServer {
public:
    static constexpr std::chrono::seconds kStaleAfter = HttpRoutes::kStaleAfter;

    HttpServer(const LiveState& live, HttpConfig config, HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, then serves on a thread of its own; false with `error` when the address is bad
    // or taken.
    bool start(std::string& error);
    void stop();

    // "http://127.0.0.1:8080/" once started.
    const std::string& url() const { return url_; }
    // One line to show the user once started, or empty: bound beyond loopback, the server
    // answers to whom.
    const std::string& warning() const { return warning_; }

private:
    struct Engine;

    const LiveState& live_;
    HttpConfig config_;
    HttpLimits limits_;
    std::unique_ptr<LiveView> view_;
    std::unique_ptr<HistoryReader> history_;
    QueuedRequestCounts queued_;
    std::unique_ptr<HttpRoutes> routes_;
    std::unique_ptr<Engine> engine_;
    std::string url_;
    std::string warning_;
};

}  // namespace pelhost
