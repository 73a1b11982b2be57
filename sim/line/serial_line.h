// The line the simulator answers on: a serial device, or a pseudo-terminal of our own whose
// slave side a test or the host opens and may close and reopen. We hold no handle on the
// slave side, so the master reports a hang-up while the peer is away.
#pragma once

#include <string>

#include "rtu/line_speed.h"
#include "sim/line/line_end.h"

namespace upssim {

class SerialLine : public LineEnd {
public:
    // Both throw std::runtime_error with a one-line reason.
    static SerialLine open_port(const std::string& path, int baud, norv::Framing framing);
    static SerialLine create_pty(int baud, norv::Framing framing);

    SerialLine(SerialLine&& other) noexcept;
    SerialLine& operator=(SerialLine&&) = delete;
    ~SerialLine() override;

    int fd() const override { return fd_; }  // where requests arrive and answers go
    const std::string& path() const { return path_; }

    // False while the far side is hung up: for our pty, after the peer's last close until it
    // reopens. Bytes written then would wait in the pty and greet the next opener.
    bool peer_present() const override;

    // Drops answer bytes the departed peer left unread (own pty only). Closing a real port
    // discards them; a pty would hand them to the next opener.
    void discard_unread_output() const override;

    // Drops request bytes we have not read yet.
    void discard_pending_input() const override;

    // Own pty only: the settings the master made through the slave (the master side reads the
    // slave's). A pseudo-terminal keeps no PARENB: parity is read from input checking (INPCK),
    // which hosts and libmodbus set with it, and PARODD.
    std::optional<LineSettings> master_settings() const override;

private:
    SerialLine(int fd, std::string path, bool own_pty) : fd_(fd), path_(std::move(path)), own_pty_(own_pty) {}

    int fd_;
    std::string path_;
    bool own_pty_;
};

}  // namespace upssim
