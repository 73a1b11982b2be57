// pelmora-host --serve: the live page, its JSON, and /metrics for Prometheus. Read-only;
// it learns the polling only through LiveState, and runs on threads of its own with bounded
// workers, queue and time limits, so no client can hold a poll cycle up.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "host/web/http_history.h"
#include "host/web/live_state.h"

namespace httplib {
class Server;
}

namespace pelhost {

class LiveView;

struct ListenAddress {
    std::string host;  // as given to bind: "127.0.0.1", "::1", "0.0.0.0", a name
    int port = 0;      // 0: any free port
    bool loopback = true;
};

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:8080", ":8080" or "8080" (loopback).
bool parse_listen_address(const std::string& text, ListenAddress& address, std::string& error);

struct HttpConfig {
    std::string listen;
    std::optional<HistorySource> history;  // --history given
};

class HttpServer {
public:
    // The plug-in's freshness rule: no cycle for this long and the data are stale.
    static constexpr std::chrono::seconds kStaleAfter{60};

    HttpServer(const LiveState& live, HttpConfig config);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, then serves on threads of its own; false with `error` when the address is bad
    // or taken.
    bool start(std::string& error);
    void stop();

    // "http://127.0.0.1:8080/" once started.
    const std::string& url() const { return url_; }

private:
    void add_routes();
    bool host_allowed(const std::string& host) const;

    const LiveState& live_;
    HttpConfig config_;
    std::unique_ptr<LiveView> view_;
    std::unique_ptr<HistoryReader> history_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::set<std::string> allowed_hosts_;  // empty: any (bound to a non-loopback address)
    std::string url_;
};

}  // namespace pelhost
