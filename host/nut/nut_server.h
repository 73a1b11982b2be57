// pelmora-host --nut: the units as a NUT server (upsd's network protocol), for upsc, upsmon,
// upslog and Home Assistant. It learns the polling only through LiveState. One network thread
// serves every connection, event-driven, with caps on connections, line length and idle time:
// a client that floods or never reads holds one connection slot and one answer, never a
// thread, and costs neither polling nor the other clients.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/live/live_state.h"
#include "host/nut/nut_protocol.h"

namespace pelhost {

struct NutLimits {
    // At the cap the connection quiet longest that has not logged in makes room; when every
    // one has logged in, the newcomer is refused.
    std::size_t connections = 64;
    std::size_t line_bytes = 512;                 // a longer request line is refused, and the connection closed
    std::chrono::milliseconds idle_time{300000};  // without a request line; upsmon asks every few seconds
    std::chrono::milliseconds write_time{15000};  // for a whole answer
};

class NutServer {
public:
    NutServer(const LiveState& live, std::string listen, NutConfig config, NutLimits limits = {});
    ~NutServer();
    NutServer(const NutServer&) = delete;
    NutServer& operator=(const NutServer&) = delete;

    // Binds, then serves on a thread of its own; false with `error` when the address is bad
    // or taken.
    bool start(std::string& error);
    void stop();

    // "127.0.0.1:3493" once started.
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    // The UPS names served, in unit order.
    std::vector<std::string> names() const { return protocol_->names(); }
    // A line for the user once started, or empty: bound beyond loopback.
    const std::string& warning() const { return warning_; }

private:
    struct Engine;

    std::string listen_;
    NutLimits limits_;
    std::unique_ptr<NutProtocol> protocol_;
    std::unique_ptr<Engine> engine_;
    std::string address_;
    int port_ = 0;
    std::string warning_;
};

}  // namespace pelhost
