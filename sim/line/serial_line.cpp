/*
 * Opens a byte channel, either an existing serial device or the master end of a new
 * pseudo-terminal, and sets it to raw mode. Both factories put the new descriptor in an object
 * first, so an exception from a later step closes it, and then apply the line settings through
 * make_raw. For a pseudo-terminal, own_pty_ and path_ let later calls come back to the slave: one
 * flushes what the peer left, another reads the settings the peer chose.
 */
#include "sim/line/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "rtu/line_speed.h"

namespace upssim {
namespace {

speed_t speed_of(int baud) {
    const speed_t speed = norv::termios_speed(baud);
    // B0 stands for a speed termios cannot express; passed on, it would mean "hang up" rather than
    // a rate.
    if (speed == B0) throw std::runtime_error("unsupported line speed " + std::to_string(baud));
    return speed;
}

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Raw 8 data bits at `baud` with the framing's parity and stop bits, reads returning as
// soon as a byte is there. On a pseudo-terminal parity shows as input checking.
void make_raw(int fd, int baud, norv::Framing asked, const std::string& path, bool pseudo_terminal) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) fail("cannot read line settings of " + path);
    cfmakeraw(&tio);
    // Clears these bits first so settings left by an earlier user of the port do not survive. 8E1
    // then ends with PARENB set and PARODD and CSTOPB clear.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | CS8;
    if (asked.parity != norv::Parity::none) tio.c_cflag |= PARENB;
    if (asked.parity == norv::Parity::odd) tio.c_cflag |= PARODD;
    if (asked.stop_bits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (pseudo_terminal && asked.parity != norv::Parity::none) tio.c_iflag |= INPCK;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed_of(baud)) != 0 || cfsetospeed(&tio, speed_of(baud)) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0)
        fail("cannot set line settings of " + path);
}

}  // namespace

SerialLine SerialLine::open_port(const std::string& path, int baud, norv::Framing framing) {
    // Non-blocking open so a port without carrier does not hang us; blocking afterwards.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + path);
    SerialLine line(fd, path, false);
    make_raw(fd, baud, framing, path, false);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail("cannot set blocking mode on " + path);
    tcflush(fd, TCIOFLUSH);
    return line;
}

SerialLine SerialLine::create_pty(int baud, norv::Framing framing) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) fail("cannot create a pseudo-terminal");
    SerialLine line(master, "", true);
    if (grantpt(master) != 0 || unlockpt(master) != 0) fail("cannot unlock the pseudo-terminal");
    const char* name = ptsname(master);
    if (name == nullptr) fail("cannot name the pseudo-terminal");
    // ptsname returns a static buffer that a later call may overwrite, so the object keeps its own
    // copy.
    line.path_ = name;
    // Settings made through the slave stay with the pty for as long as we hold the master.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail("cannot open " + line.path_);
    try {
        make_raw(slave, baud, framing, line.path_, true);
    } catch (...) {
        ::close(slave);
        throw;
    }
    ::close(slave);
    return line;
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
SerialLine::SerialLine(SerialLine&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), own_pty_(other.own_pty_) {}

SerialLine::~SerialLine() {
    if (fd_ >= 0) ::close(fd_);
}

bool SerialLine::peer_present() const {
    // No events are requested because poll reports POLLHUP regardless; the zero timeout makes this
    // a check that does not wait.
    pollfd p{fd_, 0, 0};
    return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

void SerialLine::discard_unread_output() const {
    if (!own_pty_) return;
    const int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0) {
        // What the master wrote is input on the slave side, hence TCIFLUSH through a slave handle.
        tcflush(slave, TCIFLUSH);
        ::close(slave);
    }
}

void SerialLine::discard_pending_input() const { tcflush(fd_, TCIFLUSH); }

std::optional<LineSettings> SerialLine::master_settings() const {
    termios tio{};
    if (!own_pty_ || tcgetattr(fd_, &tio) != 0) return std::nullopt;
    const int baud = norv::baud_of(cfgetospeed(&tio));
    if (baud == 0) return std::nullopt;
    norv::Framing framing;
    if ((tio.c_iflag & INPCK) != 0 || (tio.c_cflag & PARENB) != 0)
        framing.parity = (tio.c_cflag & PARODD) != 0 ? norv::Parity::odd : norv::Parity::even;
    framing.stop_bits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return LineSettings{baud, framing};
}

}  // namespace upssim
