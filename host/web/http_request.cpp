/*
 * Turns the raw target of a request into a path and a multimap of query parameters, and builds the
 * replies sent back. parse_target cuts the target at the first '?' and passes each name and value
 * through decode; one bad escape fails the whole parse. The reply builders all end in
 * HttpReply::shared, which ties the body's view to the string that holds its bytes.
 */
#include "host/web/http_request.h"

#include <json/value.h>

#include "host/base/compact_json.h"

namespace pelhost {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool decode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text, so "%4" at the end fails just as "%zz" does.
            // "%4c" gives 4 * 16 + 12 = 76, the letter L.
            const int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

}  // namespace

std::string HttpRequest::value(const std::string& key) const {
    const auto found = query.find(key);
    return found == query.end() ? std::string() : found->second;
}

std::vector<std::string> HttpRequest::values(const std::string& key) const {
    std::vector<std::string> out;
    const auto [first, last] = query.equal_range(key);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
    return out;
}

bool parse_target(std::string_view target, HttpRequest& request) {
    if (target.empty() || target.front() != '/') return false;
    const auto mark = target.find('?');
    request.path = std::string(target.substr(0, mark));
    request.query.clear();
    if (mark == std::string_view::npos) return true;
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first '=' splits, so "a=b=c" is the name "a" with the value "b=c"; a pair
        // without '=' is a name with an empty value.
        const auto eq = pair.find('=');
        std::string key;
        std::string value;
        if (!decode(pair.substr(0, eq), key) ||
            !decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), value))
            return false;
        request.query.emplace(std::move(key), std::move(value));
    }
    return true;
}

HttpReply HttpReply::of(unsigned status, const char* content_type, std::string body) {
    HttpReply reply = shared(content_type, std::make_shared<const std::string>(std::move(body)));
    reply.status = status;
    return reply;
}

HttpReply HttpReply::shared(const char* content_type, std::shared_ptr<const std::string> body) {
    HttpReply reply;
    reply.content_type = content_type;
    reply.owned = std::move(body);
    // The view is taken from `owned` because `body` has been moved from, and the pointer must not
    // be null. Copies of the reply share the string, so their views hold too.
    reply.body = *reply.owned;
    return reply;
}

HttpReply HttpReply::error(unsigned status, const std::string& message) {
    Json::Value body(Json::objectValue);
    body["error"] = message;
    return of(status, "application/json; charset=utf-8", compact_json(body));
}

}  // namespace pelhost
