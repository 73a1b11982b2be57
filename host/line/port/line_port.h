// The end of the line the UPS hangs on, as the poll loop sees it: a serial device held
// exclusively, or a TCP connection to a serial device server. Either remembers when it went
// away, so the loop can say so once and open it again tick by tick.
#pragma once

#include <optional>
#include <string>

#include "standin/transport.h"

namespace pelhost {

class LinePort : public norv::Transport {
public:
    // Why the last open failed, as one line: "port /dev/ttyUSB0 not found", "cannot connect
    // to tcp://ups-room:4001: Connection refused".
    virtual std::string open_problem() const = 0;
    // The last open's refusal of a device that is not ours to take, once until it changes;
    // none for any other failure.
    virtual std::optional<std::string> take_refusal() { return std::nullopt; }
    // Why the last open failed or the line was lost.
    const std::string& error() const { return error_; }

    // Opens refuse while a loss is unacknowledged: nothing reopens the line behind the loop's back.
    bool lost() const { return lost_; }
    void acknowledge_loss() { lost_ = false; }

protected:
    std::string error_;
    bool lost_ = false;
};

}  // namespace pelhost
