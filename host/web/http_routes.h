// What each path of the live page's server answers. Called by the server for requests that
// passed its checks (Host, method, size); safe to call from several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "host/live/link_state.h"
#include "host/live/live_state.h"
#include "host/web/http_metrics.h"
#include "host/web/http_request.h"

namespace pelhost {

class HistoryReader;
class LiveView;

class HttpRoutes {
public:
    // The plug-in's freshness rule: no cycle for this long and the link is lost, the data stale.
    static constexpr std::chrono::seconds kStaleAfter = LinkState::kNoCycleAfter;

    HttpRoutes(const LiveState& live, const LiveView& view, HistoryReader* history, MetricsInfo info = {})
        : live_(live), view_(view), history_(history), info_(std::move(info)) {}

    HttpReply answer(const HttpRequest& request) const;

    // Requests that may take long (the history database read and its records rendered, an
    // hour of samples of up to 16 signals): the server works them out off its network thread.
    static bool slow(const HttpRequest& request) {
        return request.path == "/api/history" || request.path == "/api/series";
    }

private:
    HttpReply document(const HttpRequest& request) const;
    HttpReply view(const HttpRequest& request) const;
    HttpReply status() const;
    HttpReply series(const HttpRequest& request) const;
    HttpReply history(const HttpRequest& request) const;
    HttpReply metrics() const;
    HttpReply events() const;

    const LiveState& live_;
    const LiveView& view_;
    HistoryReader* history_;
    MetricsInfo info_;
};

}  // namespace pelhost
