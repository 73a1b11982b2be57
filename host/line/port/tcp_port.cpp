#include "host/line/port/tcp_port.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "standin/descriptor_drain.h"

namespace pelhost {

namespace {

using Clock = std::chrono::steady_clock;

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Waits for `events` on `fd` until `until`; the revents, 0 when the time ran out, -1 on an error.
int wait_for(int fd, short events, Clock::time_point until) {
    for (;;) {
        // Worked out afresh on each pass, so an interrupted poll does not lengthen the wait.
        // Rounding up turns 0.4 ms left into 1 rather than 0, which would end the wait early; a
        // deadline already past still polls once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        return ready == 0 ? 0 : p.revents;
    }
}

}  // namespace

bool names_tcp_port(const std::string& text) { return text.rfind(kTcpScheme, 0) == 0; }

std::optional<TcpAddress> parse_tcp_address(const std::string& text) {
    if (!names_tcp_port(text)) return std::nullopt;
    const std::string rest = text.substr(std::strlen(kTcpScheme));
    TcpAddress address;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        // For [::1]:4001 the bracket closes at 4, giving host ::1 and port 4001. Empty brackets
        // are refused, and so is a bracket with no colon right behind it.
        if (close == std::string::npos || close == 1 || rest.compare(close + 1, 1, ":") != 0) return std::nullopt;
        address.host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0) return std::nullopt;
        address.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // An IPv6 address goes in brackets, so that its last group is not taken for the port.
        if (address.host.find(':') != std::string::npos) return std::nullopt;
    }
    // The digit and length checks come first so that stoi cannot throw: five digits fit an int. 0
    // and 70000 then fail the range.
    if (!all_digits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) return std::nullopt;
    if (address.host.find_first_of("/ ") != std::string::npos) return std::nullopt;
    address.port = port;
    return address;
}

TcpPort::TcpPort(std::string text, TcpAddress address, int connect_timeout_ms)
    : text_(std::move(text)), address_(std::move(address)), connect_timeout_ms_(connect_timeout_ms) {}

TcpPort::~TcpPort() { close(); }

bool TcpPort::open() {
    if (lost_) return false;
    if (fd_ >= 0) return true;
    return connect_within(connect_timeout_ms_);
}

// Each address the name has, in the order the resolver gives them, within one time limit.
bool TcpPort::connect_within(int timeout_ms) {
    // Shared by all addresses: of 3000 ms, a first one that fails after 2000 leaves 1000 for the
    // next.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int failed = ::getaddrinfo(address_.host.c_str(), address_.port.c_str(), &hints, &found); failed != 0) {
        error_ = failed == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(failed);
        return false;
    }
    // Stays only if the loop has nothing to try; otherwise each failure overwrites it, so the last
    // one is reported.
    error_ = "no address";
    for (const addrinfo* at = found; at != nullptr && fd_ < 0; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            error_ = std::strerror(errno);
            continue;
        }
        int result = ::connect(fd, at->ai_addr, at->ai_addrlen);
        // A non-blocking connect finishes in the background: the socket turning writable only says
        // it ended, and SO_ERROR says how.
        if (result != 0 && errno == EINPROGRESS) {
            const int ready = wait_for(fd, POLLOUT, until);
            int failure = 0;
            socklen_t size = sizeof failure;
            if (ready == 0) {
                failure = ETIMEDOUT;
            } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) {
                failure = errno;
            }
            result = failure == 0 ? 0 : -1;
            // Put back into errno so that the check below treats immediate and delayed failures
            // alike.
            errno = failure;
        }
        if (result != 0) {
            // Built before the close, which may change errno.
            error_ = errno == ETIMEDOUT ? "no connection within " + std::to_string(timeout_ms) + " ms"
                                        : std::strerror(errno);
            ::close(fd);
            if (Clock::now() >= until) break;
            continue;
        }
        // Requests are short; without this the kernel may hold one back until earlier data is
        // acknowledged.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    return fd_ >= 0;
}

void TcpPort::close() {
    // May run again after a loss, from the destructor for one; the -1 keeps it from closing a
    // number since given to another descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TcpPort::mark_lost(const std::string& why) {
    error_ = why;
    lost_ = true;
    close();
}

long TcpPort::write(const uint8_t* data, std::size_t length) {
    if (fd_ < 0) return -1;
    std::size_t done = 0;
    // One deadline for the whole write: partial sends do not renew it.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
    while (done < length) {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and by default
        // end the process.
        const ssize_t n = ::send(fd_, data + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A server that takes no bytes for a second has stopped reading: lost as any other.
            const int ready = wait_for(fd_, POLLOUT, until);
            if (ready > 0 && !(ready & (POLLERR | POLLHUP | POLLNVAL))) continue;
            mark_lost(ready == 0 ? "the server takes no more bytes" : "connection closed");
            return -1;
        }
        mark_lost(std::strerror(errno));
        return -1;
    }
    return static_cast<long>(done);
}

long TcpPort::read(uint8_t* data, std::size_t capacity, int timeout_ms) {
    if (fd_ < 0) return -1;
    const int ready = wait_for(fd_, POLLIN, Clock::now() + std::chrono::milliseconds(timeout_ms));
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    // The capacity must be above 0, since a result of 0 is taken below as the server's close. A
    // timeout has already returned 0 above.
    const ssize_t n = ::recv(fd_, data, capacity, 0);
    if (n > 0) return n;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    mark_lost(n == 0 ? "connection closed by the server" : std::strerror(errno));
    return -1;
}

// The socket is non-blocking: its waiting bytes go as a terminal's do.
std::size_t TcpPort::drain() { return norv::drain_descriptor(fd_); }

}  // namespace pelhost
