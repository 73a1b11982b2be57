#include "host/line/port/locked_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/line/port/terminal_session.h"

namespace pelhost {

namespace {

constexpr const char* kInUse = "in use by another program";

}  // namespace

LockedPort::LockedPort(std::string path, int baud, norv::Framing framing, bool receive_only)
    : path_(path), port_(std::move(path), baud, framing, receive_only), receive_only_(receive_only) {
    port_.set_vet([this](int fd) { return vet(fd); });
}

LockedPort::~LockedPort() { close(); }

bool LockedPort::open() {
    if (lost_) return false;
    if (port_.is_open()) return true;
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) {
        open_failure_ = errno == ENOENT ? OpenFailure::missing : OpenFailure::other;
        error_ = std::strerror(errno);
        return false;
    }
    if (!port_.open()) {
        if (open_failure_ == OpenFailure::refused) return false;
        // Another program holding the line with TIOCEXCL makes our open fail with EBUSY.
        const bool busy = port_.last_error() == std::strerror(EBUSY);
        open_failure_ = busy ? OpenFailure::busy : OpenFailure::other;
        error_ = busy ? kInUse : port_.last_error();
        return false;
    }
    if (!lock()) {
        port_.close();
        return false;
    }
    open_failure_ = OpenFailure::none;
    said_refusal_.clear();
    return true;
}

// The device just opened, before its settings are touched: a terminal some session runs on
// (a shell's, a tmux pane's: the name a lost pseudo-terminal had is soon another's) is not a
// line to a UPS, nor is a device of another kind than the one this run first opened.
bool LockedPort::vet(int fd) {
    open_failure_ = OpenFailure::none;
    if (const auto session = session_of_terminal(fd)) {
        open_failure_ = OpenFailure::refused;
        error_ =
            "it is the controlling terminal of session " + std::to_string(*session) + ", another program's terminal";
        return false;
    }
    const Kind kind = norv::SerialPort::is_pseudo_terminal(fd) ? Kind::pseudo_terminal : Kind::serial;
    if (kind_ && *kind_ != kind) {
        open_failure_ = OpenFailure::refused;
        error_ = kind == Kind::pseudo_terminal ? "it is now a pseudo-terminal, where a serial device was"
                                               : "it is now a serial device, where a pseudo-terminal was";
        return false;
    }
    kind_ = kind;
    return true;
}

// A second descriptor carries the lock: flock keeps out other programs that lock serial
// lines the same way, TIOCEXCL keeps out unprivileged opens of any kind.
bool LockedPort::lock() {
    lock_fd_ = ::open(path_.c_str(), (receive_only_ ? O_RDONLY : O_RDWR) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lock_fd_ < 0) {
        open_failure_ = OpenFailure::other;
        error_ = std::strerror(errno);
        return false;
    }
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        open_failure_ = errno == EWOULDBLOCK ? OpenFailure::busy : OpenFailure::other;
        error_ = errno == EWOULDBLOCK ? kInUse : std::strerror(errno);
        ::close(lock_fd_);
        lock_fd_ = -1;
        return false;
    }
    ::ioctl(lock_fd_, TIOCEXCL);
    return true;
}

void LockedPort::unlock() {
    if (lock_fd_ < 0) return;
    ::ioctl(lock_fd_, TIOCNXCL);
    ::close(lock_fd_);  // releases the flock
    lock_fd_ = -1;
}

void LockedPort::close() {
    unlock();
    port_.close();
}

void LockedPort::mark_lost() {
    error_ = port_.last_error();
    lost_ = true;
    close();
}

long LockedPort::write(const uint8_t* data, std::size_t length) {
    const long n = port_.write(data, length);
    if (n < 0 && port_.is_open()) mark_lost();
    return n;
}

long LockedPort::read(uint8_t* data, std::size_t capacity, int timeout_ms) {
    const long n = port_.read(data, capacity, timeout_ms);
    if (n < 0 && port_.is_open()) mark_lost();
    return n;
}

std::optional<std::string> LockedPort::take_refusal() {
    if (open_failure_ != OpenFailure::refused) return std::nullopt;
    const std::string refusal = open_problem();
    if (refusal == said_refusal_) return std::nullopt;
    said_refusal_ = refusal;
    return refusal;
}

std::string LockedPort::open_problem() const {
    switch (open_failure_) {
    case OpenFailure::missing: return "port " + path_ + " not found";
    case OpenFailure::busy: return "port " + path_ + " is busy (" + error_ + ")";
    case OpenFailure::refused: return "refused port " + path_ + ": " + error_;
    case OpenFailure::none:
    case OpenFailure::other: break;
    }
    return "cannot open port " + path_ + ": " + error_;
}

}  // namespace pelhost
