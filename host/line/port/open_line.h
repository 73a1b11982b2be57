// The line every command that talks to the UPS uses: the serial device held exclusively (or
// a TCP connection to a serial device server), paced as a Modbus RTU master must, and with
// its own requests dropped on a two-wire line.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/line/pacing/echo_filter.h"
#include "host/line/pacing/paced_line.h"
#include "host/line/port/line_port.h"
#include "host/line/port/locked_port.h"
#include "host/line/port/tcp_port.h"
#include "host/run/link_counters.h"
#include "rtu/line_speed.h"

namespace pelhost {

struct LineSetup {
    std::string path;  // the serial device or pseudo-terminal, or tcp://HOST:PORT
    int baud;          // the speed the UPS talks at, behind a serial device server too
    norv::Framing framing;
    bool echo;               // the adapter reads our own requests back
    int connect_timeout_ms;  // for tcp://
};

// The serial device, or the connection to a serial device server for tcp://HOST:PORT; none
// for a tcp:// text of another form.
inline std::unique_ptr<LinePort> make_port(const LineSetup& setup) {
    if (!names_tcp_port(setup.path)) return std::make_unique<LockedPort>(setup.path, setup.baud, setup.framing);
    auto address = parse_tcp_address(setup.path);
    if (!address) return nullptr;
    return std::make_unique<TcpPort>(setup.path, std::move(*address), setup.connect_timeout_ms);
}

// LockedPort or TcpPort -> PacedLine -> EchoFilter (with --echo). The layers point at each
// other: it stays where open_line made it.
class LineStack {
public:
    LineStack(const LineSetup& setup, std::unique_ptr<LinePort> port)
        : port_(std::move(port)), paced_(*port_, setup.baud, counters_, setup.framing.bits()) {
        if (setup.echo) echo_.emplace(paced_);
    }
    LineStack(const LineStack&) = delete;
    LineStack& operator=(const LineStack&) = delete;

    // The outermost layer: what requests are written to and answers read from.
    norv::Transport& line() { return echo_ ? static_cast<norv::Transport&>(*echo_) : paced_; }
    LinePort& port() { return *port_; }
    // What the line itself showed before a request: garbage, answers found behind it.
    const LinkCounters& counters() const { return counters_; }

private:
    std::unique_ptr<LinePort> port_;
    LinkCounters counters_;
    PacedLine paced_;
    std::optional<EchoFilter> echo_;
};

// The line opened; none, with why in `error`, when the port did not open.
inline std::unique_ptr<LineStack> open_line(const LineSetup& setup, std::string& error) {
    auto port = make_port(setup);
    if (!port) {
        error = "--port " + setup.path + ": needs tcp://HOST:PORT (an IPv6 address in brackets, a port 1 to 65535)";
        return nullptr;
    }
    auto stack = std::make_unique<LineStack>(setup, std::move(port));
    if (!stack->port().open()) {
        error = stack->port().open_problem();
        return nullptr;
    }
    return stack;
}

}  // namespace pelhost
