// A request as the routes see it, and the answer they give, free of the server's socket
// work: the routes can be tested without a connection, and the server can answer from
// whichever thread did the work.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelhost {

struct HttpRequest {
    std::string method;                             // "GET", "HEAD", ...
    std::string path;                               // "/api/series", as sent (no escapes are taken out of it)
    std::multimap<std::string, std::string> query;  // decoded names and values, in the order sent

    bool has(const std::string& key) const { return query.count(key) > 0; }
    // The first value of `key`; empty when there is none.
    std::string value(const std::string& key) const;
    std::vector<std::string> values(const std::string& key) const;
};

// Splits an origin-form target ("/api/series?signal=a&since=1") into path and query, taking
// out %XX escapes and '+' in the query. False for any other form of target (absolute URLs,
// "*") and for a bad escape.
bool parse_target(std::string_view target, HttpRequest& request);

struct HttpReply {
    unsigned status = 200;
    const char* content_type = "text/plain; charset=utf-8";
    // The body is `body`; `owned`, when set, keeps the text it points into alive for as long as
    // the answer is on its way, so the same document can go to many clients without a copy.
    std::shared_ptr<const std::string> owned;
    std::string_view body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the ones every answer has

    static HttpReply of(unsigned status, const char* content_type, std::string body);
    static HttpReply shared(const char* content_type, std::shared_ptr<const std::string> body);
    // {"error":"..."} as JSON.
    static HttpReply error(unsigned status, const std::string& message);
};

}  // namespace pelhost
