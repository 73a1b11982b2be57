// Which Host a request may name. A web page elsewhere can point a name of its own at this
// machine (DNS rebinding) and have a browser read the answers; naming the host the server is
// reached by, and nothing else, closes that.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelhost {

class HostCheck {
public:
    HostCheck() = default;
    // `names`: host names and addresses without a port (IPv6 in brackets), any case.
    HostCheck(const std::vector<std::string>& names, int port);

    // A Host header's value: one of the names with the server's port, or bare when the port
    // is 80, the one a browser leaves out.
    bool allows(std::string_view host) const;

    const std::set<std::string>& names() const { return names_; }

private:
    std::set<std::string> names_;
    int port_ = 0;
};

// An address to bind that is this machine's loopback: 127.x.y.z, localhost, ::1 with or
// without a zone ("::1%lo"), and 127.x.y.z mapped into IPv6 ("::ffff:127.0.0.1").
bool loopback_address(const std::string& host);

// The names a server bound to loopback is reached by.
std::vector<std::string> loopback_names();

// This machine's own: its host name and the addresses of its interfaces, loopback included.
std::vector<std::string> own_names();

// An --allow-host NAME: a DNS name or an address (IPv6 in brackets), no port, no wildcard.
// Empty when it is fine, else why not.
std::string allow_host_problem(const std::string& name);

}  // namespace pelhost
