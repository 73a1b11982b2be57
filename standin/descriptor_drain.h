// Throwing away the input that waits on a descriptor opened non-blocking: a serial device, a
// pseudo-terminal or a socket.
#pragma once

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace norv {

// Returns how many bytes went. Asked before every request, and nearly always nothing is there:
// the count of bytes waiting is cheaper to ask for than a read that comes back empty (which on
// a terminal first waits for the input still being handed over to finish).
inline std::size_t drain_descriptor(int fd) {
    if (fd < 0) return 0;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0) return 0;
    std::size_t total = 0;
    uint8_t buf[256];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

}  // namespace norv
