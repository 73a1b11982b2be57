// An RS-485 pair with a receive-only tap, made of pseudo-terminals: a master's line is joined
// to the UPS's (the simulator's pseudo-terminal, named on the command line), and everything
// either side sends is copied, in the order it came, to a third line for a listener. What
// comes from the listener's side would be a listener that sends: it is counted, never passed.
//
//   bus_relay SIM_PATH
// prints "MASTER <path>" and "LISTENER <path>", relays until SIGTERM or SIGINT, then prints
// "LISTENER SENT <bytes>" and exits 0.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

bool make_raw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// A pseudo-terminal in raw mode: its master side for the relay, its slave's path for the
// program on the other end. The relay keeps the slave open itself (never reading it), so that
// the line stays raw and the master side reads no hang-up while that program is away.
struct Line {
    int master = -1;
    int slave = -1;
    std::string path;
};

bool open_line(Line& line) {
    line.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (line.master < 0 || ::grantpt(line.master) != 0 || ::unlockpt(line.master) != 0) return false;
    char name[128];
    if (::ptsname_r(line.master, name, sizeof(name)) != 0) return false;
    line.path = name;
    line.slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    return line.slave >= 0 && make_raw(line.slave);
}

// Writes all of `length` bytes to a non-blocking descriptor, waiting while it is full.
bool write_all(int fd, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bus_relay SIM_PATH\n");
        return 2;
    }
    const int ups = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (ups < 0 || !make_raw(ups)) {
        std::fprintf(stderr, "bus_relay: cannot open %s\n", argv[1]);
        return 1;
    }
    Line master, listener;
    if (!open_line(master) || !open_line(listener)) {
        std::fprintf(stderr, "bus_relay: cannot make a pseudo-terminal\n");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = on_stop;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    std::printf("MASTER %s\nLISTENER %s\n", master.path.c_str(), listener.path.c_str());
    std::fflush(stdout);

    unsigned long listener_sent = 0;
    unsigned char buffer[4096];
    while (!g_stop) {
        pollfd fds[3] = {{master.master, POLLIN, 0}, {ups, POLLIN, 0}, {listener.master, POLLIN, 0}};
        if (::poll(fds, 3, 100) <= 0) continue;
        // The bus: each side's bytes to the other and to the tap, as they come.
        for (int side = 0; side < 2; ++side) {
            if ((fds[side].revents & POLLIN) == 0) continue;
            const ssize_t n = ::read(fds[side].fd, buffer, sizeof(buffer));
            if (n <= 0) continue;
            const auto length = static_cast<std::size_t>(n);
            const int to = side == 0 ? ups : master.master;
            if (!write_all(to, buffer, length) || !write_all(listener.master, buffer, length)) {
                std::fprintf(stderr, "bus_relay: a line went away\n");
                return 1;
            }
        }
        if ((fds[2].revents & POLLIN) != 0) {
            const ssize_t n = ::read(listener.master, buffer, sizeof(buffer));
            if (n > 0) listener_sent += static_cast<unsigned long>(n);
        }
    }
    std::printf("LISTENER SENT %lu\n", listener_sent);
    return 0;
}
