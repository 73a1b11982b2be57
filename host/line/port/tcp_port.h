// A UPS behind a serial device server in raw TCP mode: the RTU frames travel over a TCP
// stream as they are (no MBAP header), so the line above this sees what a serial port gives.
// The connection is made with a time limit, the host name looked up again at every connect
// (a server that moved is found), and Nagle's delay turned off: a request goes out whole at
// once. A connection the server or the network drops is lost as a pulled adapter is.
#pragma once

#include <optional>
#include <string>

#include "host/line/port/line_port.h"

namespace pelhost {

// "tcp://HOST:PORT": a host name, an IPv4 address or a bracketed IPv6 one, and a port 1..65535.
struct TcpAddress {
    std::string host;
    std::string port;
};

constexpr const char* kTcpScheme = "tcp://";

bool names_tcp_port(const std::string& text);
// The address; nullopt for a text of another form.
std::optional<TcpAddress> parse_tcp_address(const std::string& text);

class TcpPort : public LinePort {
public:
    TcpPort(std::string text, TcpAddress address, int connect_timeout_ms);
    ~TcpPort() override;
    TcpPort(const TcpPort&) = delete;
    TcpPort& operator=(const TcpPort&) = delete;

    bool open() override;
    void close() override;
    bool is_open() const override { return fd_ >= 0; }
    long write(const uint8_t* data, std::size_t length) override;
    long read(uint8_t* data, std::size_t capacity, int timeout_ms) override;
    std::size_t drain() override;
    // The stream has no character time: the line above paces by the speed the UPS talks at.
    double char_time() const override { return 0.0; }
    std::string describe() const override { return text_; }
    std::string open_problem() const override { return "cannot connect to " + text_ + ": " + error_; }

private:
    bool connect_within(int timeout_ms);
    void mark_lost(const std::string& why);

    std::string text_;  // as the user gave it
    TcpAddress address_;
    int connect_timeout_ms_;
    int fd_ = -1;
};

}  // namespace pelhost
