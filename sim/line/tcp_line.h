// The simulator as a serial device server in raw TCP mode shows it: RTU frames over a TCP
// stream. One master at a time, as on a bus with one master: a second connection while one is
// served is refused (accepted and closed at once, with a line on stderr).
#pragma once

#include <string>

#include "sim/line/line_end.h"

namespace upssim {

class TcpLine : public LineEnd {
public:
    // Listens on "HOST:PORT" ("[::1]:PORT" for an IPv6 address; port 0: any free one). Throws
    // std::runtime_error with a one-line reason.
    static TcpLine listen_on(const std::string& address);

    TcpLine(TcpLine&& other) noexcept;
    TcpLine& operator=(TcpLine&&) = delete;
    ~TcpLine() override;

    int listener() const { return listener_; }
    // The address listened on, the port as bound: "127.0.0.1:5020".
    const std::string& address() const { return address_; }

    int fd() const override { return connection_; }
    bool peer_present() const override { return connection_ >= 0; }
    void discard_unread_output() const override {}  // a closed connection takes them along
    void discard_pending_input() const override;

    // The next connection waiting, its descriptor, and who it is from; -1 when none came.
    int accept_waiting(std::string& peer) const;
    void adopt(int fd);
    // True when the master has closed its end (or the connection failed).
    bool peer_closed() const;
    void hang_up();

private:
    TcpLine(int listener, std::string address) : listener_(listener), address_(std::move(address)) {}

    int listener_;
    std::string address_;
    int connection_ = -1;
};

}  // namespace upssim
