// A serial device or pseudo-terminal driven through termios: raw bytes, 8 data bits, the
// parity and stop bits asked for.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "rtu/line_speed.h"
#include "standin/transport.h"

namespace norv {

class SerialPort : public Transport {
public:
    // `receive_only`: opened for reading alone, so that nothing can be sent on it.
    SerialPort(std::string path, int baud, Framing framing = {}, bool receive_only = false);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens a new pseudo-terminal and drives its master side; `peer_path` receives the
    // path of the other end, for the program that plays the UPS.
    static std::unique_ptr<SerialPort> open_pseudo_terminal(int baud, std::string& peer_path);

    bool open() override;
    void close() override;
    bool is_open() const override { return fd_ >= 0; }
    long write(const uint8_t* data, std::size_t length) override;
    long read(uint8_t* data, std::size_t capacity, int timeout_ms) override;
    std::size_t drain() override;
    double char_time() const override;
    std::string describe() const override { return path_; }

    // Why the last open failed, as the system said it.
    const std::string& last_error() const { return error_; }

    // Asked about the opened device before anything is set on it; false leaves it as it was
    // and fails the open.
    using Vet = std::function<bool(int fd)>;
    void set_vet(Vet vet) { vet_ = std::move(vet); }

    static bool supported_baud(int baud);
    // A Unix98 pseudo-terminal end (or /dev/ptmx), not a serial line with a wire behind it.
    static bool is_pseudo_terminal(int fd);
    // The open descriptor, -1 while closed: for checks on the device it opened.
    int descriptor() const { return fd_; }

private:
    bool configure();

    std::string path_;
    int baud_;
    Framing framing_;
    int fd_ = -1;
    bool receive_only_;
    bool timed_line_ = true;  // a real UART; a pseudo-terminal has no character time
    std::string error_;
    Vet vet_;
};

}  // namespace norv
