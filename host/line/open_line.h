// The line every command that talks to the UPS uses: the serial device held exclusively,
// paced as a Modbus RTU master must, and with its own requests dropped on a two-wire line.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/line/echo_filter.h"
#include "host/line/locked_port.h"
#include "host/line/paced_line.h"
#include "host/run/link_counters.h"
#include "rtu/line_speed.h"

namespace pelhost {

struct LineSetup {
    std::string path;  // the serial device or pseudo-terminal
    int baud;
    norv::Framing framing;
    bool echo;  // the adapter reads our own requests back
};

// LockedPort -> PacedLine -> EchoFilter (with --echo). The layers point at each other: it
// stays where open_line made it.
class LineStack {
public:
    explicit LineStack(const LineSetup& setup)
        : port_(setup.path, setup.baud, setup.framing), paced_(port_, setup.baud, counters_, setup.framing.bits()) {
        if (setup.echo) echo_.emplace(paced_);
    }
    LineStack(const LineStack&) = delete;
    LineStack& operator=(const LineStack&) = delete;

    // The outermost layer: what requests are written to and answers read from.
    norv::Transport& line() { return echo_ ? static_cast<norv::Transport&>(*echo_) : paced_; }
    LockedPort& port() { return port_; }
    // What the line itself showed before a request: garbage, answers found behind it.
    const LinkCounters& counters() const { return counters_; }

private:
    LockedPort port_;
    LinkCounters counters_;
    PacedLine paced_;
    std::optional<EchoFilter> echo_;
};

// The line opened; none, with why in `error`, when the port did not open.
inline std::unique_ptr<LineStack> open_line(const LineSetup& setup, std::string& error) {
    auto stack = std::make_unique<LineStack>(setup);
    if (!stack->port().open()) {
        error = port_problem(stack->port());
        return nullptr;
    }
    return stack;
}

}  // namespace pelhost
