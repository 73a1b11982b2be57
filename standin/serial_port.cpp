/*
 * Drives a serial device or pseudo-terminal through one non-blocking descriptor, with poll
 * supplying the waits. Opening gets the descriptor, lets the vet callback judge it, then sets raw
 * mode, framing and speed. That last step also finds out whether the line has real character
 * timing, which char_time() later depends on. Reads and writes work on the same descriptor and
 * return -1 when it is closed or the line fails.
 */
#include "standin/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rtu/line_speed.h"
#include "standin/descriptor_drain.h"

namespace norv {

SerialPort::SerialPort(std::string path, int baud, Framing framing, bool receive_only)
    : path_(std::move(path)), baud_(baud), framing_(framing), receive_only_(receive_only) {}

SerialPort::~SerialPort() { close(); }

bool SerialPort::supported_baud(int baud) { return norv::termios_speed(baud) != B0; }

// Pseudo-terminal ends (Unix98 masters and slaves) carry bytes without a baud rate.
bool SerialPort::is_pseudo_terminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // Linux numbers Unix98 masters 128 to 135 and slaves 136 to 143, so a slave with major 136
    // passes while a ttyS port with major 4 does not.
    const unsigned int major_number = major(st.st_rdev);
    return (major_number >= 128 && major_number <= 143) || major_number == 5;  // 5: /dev/ptmx
}

std::unique_ptr<SerialPort> SerialPort::open_pseudo_terminal(int baud, std::string& peer_path) {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    char name[128];
    // The other end cannot be opened until the master is unlocked, so its path is handed out only
    // after these calls succeed.
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof(name)) != 0) {
        ::close(fd);
        return nullptr;
    }
    peer_path = name;
    auto port = std::make_unique<SerialPort>("/dev/ptmx", baud);
    // The port owns the descriptor from here on, and its destructor closes it.
    port->fd_ = fd;
    port->configure();
    return port;
}

bool SerialPort::open() {
    if (fd_ >= 0) return true;
    // O_NONBLOCK keeps the open from waiting for a carrier signal. It stays set afterwards, so
    // read and write depend on poll for their waiting.
    fd_ = ::open(path_.c_str(), (receive_only_ ? O_RDONLY : O_RDWR) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    if (vet_ && !vet_(fd_)) {
        ::close(fd_);
        fd_ = -1;
        error_ = "refused";
        return false;
    }
    if (!configure()) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool SerialPort::configure() {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        error_ = std::string("not a serial line: ") + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a cable without them still works; CREAD turns the
    // receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    // Has to be settled before the parity flags below, which differ between a wire and a
    // pseudo-terminal.
    timed_line_ = !is_pseudo_terminal(fd_);
    // A pseudo-terminal has no wire to put a parity bit on: Linux clears PARENB there, and the
    // C library reports a change that did not take as a failure. Input parity checking (INPCK)
    // stays, and says to the program at the other end that parity was asked, as libmodbus's
    // own setting of it does.
    if (framing_.parity != Parity::none && timed_line_) tio.c_cflag |= PARENB;
    if (framing_.parity == Parity::odd) tio.c_cflag |= PARODD;
    if (framing_.stop_bits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    if (framing_.parity != Parity::none && !timed_line_) tio.c_iflag |= INPCK;
    // With both at 0 the driver adds no wait of its own; the timeout comes from poll in read().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // Setting B0 would tell the driver to drop the modem lines, so a rate without a termios
    // constant leaves the present speed alone.
    const speed_t speed = norv::termios_speed(baud_);
    if (speed != B0) {
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
    }
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        error_ = std::string("cannot set line parameters: ") + std::strerror(errno);
        return false;
    }
    ::tcflush(fd_, TCIOFLUSH);
    return true;
}

void SerialPort::close() {
    if (fd_ >= 0) ::close(fd_);
    // The reset makes a second close, such as the destructor's, do nothing.
    fd_ = -1;
}

long SerialPort::write(const uint8_t* data, std::size_t length) {
    if (fd_ < 0) return -1;
    std::size_t done = 0;
    // A short write leaves the rest for the next round: if 5 of 8 bytes are taken, the next call
    // starts at data + 5 with length 3.
    while (done < length) {
        const ssize_t n = ::write(fd_, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The output buffer is full, so wait up to a second for room. The second starts afresh at
        // each stall; when it runs out the result is -1, even if part of the frame has gone out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
        }
        error_ = std::strerror(errno);
        return -1;
    }
    return static_cast<long>(done);
}

long SerialPort::read(uint8_t* data, std::size_t capacity, int timeout_ms) {
    if (fd_ < 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    // Data is tested before hang-up, because poll can report both at once and the last bytes
    // should still reach the caller.
    if (p.revents & POLLIN) {
        const ssize_t n = ::read(fd_, data, capacity);
        if (n > 0) return n;
        // Readiness can vanish between poll and read; that counts as nothing received, not as a
        // lost line.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        error_ = n == 0 ? "line closed" : std::strerror(errno);
        return -1;
    }
    // Hang-up or error without data: the device has gone (a USB adapter pulled).
    error_ = "line hung up";
    return -1;
}

std::size_t SerialPort::drain() { return drain_descriptor(fd_); }

double SerialPort::char_time() const {
    if (!timed_line_) return 0.0;
    return norv::char_time(baud_, framing_.bits());
}

}  // namespace norv
