/*
 * Decides whether a request's Host value names this server, and gathers or vets the names that may
 * be used for it. Names are stored and looked up in one normal form, lower case without a final
 * dot, so both sides of a comparison must go through the same function. An IPv6 address keeps its
 * brackets throughout, which sets its own colons apart from the port's. The free functions work on
 * plain strings and share no state with the class.
 */
#include "host/web/host_check.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace pelhost {

namespace {

std::string normal(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    // "localhost." is the same name, fully qualified.
    if (out.size() > 1 && out.back() == '.' && out.front() != '[') out.pop_back();
    return out;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

HostCheck::HostCheck(const std::vector<std::string>& names, int port) : port_(port) {
    for (const auto& name : names) names_.insert(normal(name));
}

// Splits the value into name and port and checks the port first. With port_ 8080,
// "LocalHost.:8080" gives "LocalHost." and "8080" and matches a stored "localhost", while
// "localhost" alone is refused. A colon with nothing after it is refused in both branches, so an
// empty port further down means that none was given.
bool HostCheck::allows(std::string_view host) const {
    std::string_view name = host;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (port.empty()) return false;
    }
    if (port.empty()) {
        if (port_ != 80) return false;
    } else {
        // The length is tested before std::stoi runs, so the number is at most 99999 and cannot
        // overflow. The digit test keeps out the signs and spaces std::stoi would accept.
        if (!all_digits(port) || port.size() > 5 || std::stoi(std::string(port)) != port_) return false;
    }
    return !name.empty() && names_.count(normal(name)) > 0;
}

bool loopback_address(const std::string& host) {
    if (normal(host) == "localhost") return true;
    // The character test keeps a DNS name such as "127.example" from passing as an address.
    if (host.rfind("127.", 0) == 0) return host.find_first_not_of("0123456789.") == std::string::npos;
    // A zone names the interface a link-local address is on; it makes no other address local.
    const std::string bare = host.substr(0, host.find('%'));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // Bytes 12 to 15 of a mapped address hold the IPv4 one, so byte 12 is its first number.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::vector<std::string> loopback_names() { return {"127.0.0.1", "localhost", "[::1]"}; }

std::vector<std::string> own_names() {
    std::vector<std::string> names = loopback_names();
    // Zeroed, and one byte longer than gethostname is told, so the text ends in a zero even when
    // the name is cut short.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') names.emplace_back(host);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return names;
    for (const ifaddrs* at = list; at; at = at->ifa_next) {
        if (!at->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (at->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) names.emplace_back(text);
        } else if (at->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
            // A browser cannot name a link-local address with its zone in a Host header.
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
            if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text))
                names.push_back("[" + std::string(text) + "]");
        }
    }
    ::freeifaddrs(list);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string allow_host_problem(const std::string& name) {
    if (name.empty()) return "needs a host name or an address";
    if (name.find('*') != std::string::npos)
        return "takes one name, not a pattern: \"" + name + "\" would let any site's pages read the UPS";
    if (name.front() == '[') {
        in6_addr address{};
        if (name.back() != ']' || ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &address) != 1)
            return "takes an IPv6 address in brackets, [2001:db8::7], got \"" + name + "\"";
        return "";
    }
    if (name.find(':') != std::string::npos)
        return "takes a name without a port (the server's own port is implied), got \"" + name + "\"";
    const bool fine = std::all_of(name.begin(), name.end(),
                                  [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
    if (!fine || name.size() > 253) return "takes a host name or an address, got \"" + name + "\"";
    return "";
}

}  // namespace pelhost
