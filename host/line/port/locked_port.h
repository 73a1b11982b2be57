// The serial device (or pseudo-terminal) the UPS hangs on, held exclusively while open, and
// remembering when it went away so the poll loop can say so and reopen it. Another program's
// terminal is never taken: the controlling terminal of a session is refused, and a reopen
// refuses a device of another kind than the one first opened (a pseudo-terminal that got the
// name of a pulled adapter, or the reverse), before anything is set on it or written to it.
#pragma once

#include <optional>
#include <string>

#include "host/line/port/line_port.h"
#include "standin/serial_port.h"

namespace pelhost {

enum class OpenFailure { none, missing, busy, refused, other };

class LockedPort : public LinePort {
public:
    // `receive_only`: both descriptors opened for reading alone (--listen).
    LockedPort(std::string path, int baud, norv::Framing framing = {}, bool receive_only = false);
    ~LockedPort() override;
    LockedPort(const LockedPort&) = delete;
    LockedPort& operator=(const LockedPort&) = delete;

    bool open() override;
    void close() override;
    bool is_open() const override { return port_.is_open(); }
    long write(const uint8_t* data, std::size_t length) override;
    long read(uint8_t* data, std::size_t capacity, int timeout_ms) override;
    std::size_t drain() override { return port_.drain(); }
    double char_time() const override { return port_.char_time(); }
    std::string describe() const override { return path_; }

    OpenFailure open_failure() const { return open_failure_; }
    // "port /dev/ttyUSB0 not found", "... is busy (...)", "refused /dev/pts/3: ...".
    std::string open_problem() const override;
    std::optional<std::string> take_refusal() override;

private:
    enum class Kind { serial, pseudo_terminal };

    bool vet(int fd);
    bool lock();
    void unlock();
    void mark_lost();

    std::string path_;
    norv::SerialPort port_;
    bool receive_only_;
    int lock_fd_ = -1;
    OpenFailure open_failure_ = OpenFailure::none;
    std::optional<Kind> kind_;  // of the device first opened
    std::string said_refusal_;  // the refusal last taken, until an open succeeds
};

}  // namespace pelhost
