// --framing reaches the serial device: the port is opened with the parity and stop bits the
// UPS is set to, not 8N1 whatever was asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/line/port/locked_port.h"

namespace pelhost {
namespace {

// A pseudo-terminal pair; the test opens the far end as a serial device. Linux keeps the
// odd-parity and stop-bit flags a pseudo-terminal is set to but clears PARENB, which has no
// meaning without a wire: even parity shows only in that the port still opens.
struct PtyPair {
    PtyPair() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[128] = {};
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
            ::ptsname_r(master, name, sizeof name) == 0)
            path = name;
    }
    ~PtyPair() {
        if (master >= 0) ::close(master);
    }
    int master = -1;
    std::string path;
};

tcflag_t cflag_of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    return tio.c_cflag;
}

TEST(SerialFraming, PortIsOpenedWithTheFramingAsked) {
    struct Case {
        const char* framing;
        bool odd;
        bool two_stop_bits;
        double char_time_9600;  // on a real line; a pseudo-terminal has none
    };
    // clang-format off
    const Case cases[] = {
        {"8N1", false, false, 10.0 / 9600},
        {"8O1", true,  false, 11.0 / 9600},
        {"8N2", false, true,  11.0 / 9600},
        {"8E1", false, false, 11.0 / 9600},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framing);
        PtyPair pty;
        ASSERT_FALSE(pty.path.empty());
        const auto framing = norv::parse_framing(c.framing);
        ASSERT_TRUE(framing);
        EXPECT_EQ(framing->bits() / 9600.0, c.char_time_9600);
        {
            // Left raw at the same speed and 8N1 first, as a simulator leaves its end: only
            // the framing changes.
            LockedPort before(pty.path, 9600);
            ASSERT_TRUE(before.open()) << before.error();
        }
        LockedPort port(pty.path, 9600, *framing);
        ASSERT_TRUE(port.open()) << port.error();
        const tcflag_t cflag = cflag_of(pty.path);
        EXPECT_EQ((cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((cflag & CSTOPB) != 0, c.two_stop_bits);
        EXPECT_EQ(cflag & CSIZE, static_cast<tcflag_t>(CS8));
        port.close();
    }
}

TEST(SerialFraming, OnlyTheFourRtuFramingsAreKnown) {
    for (const char* text : {"", "8n1", "7E1", "8E2", "8N1 ", "8M1"}) EXPECT_FALSE(norv::parse_framing(text)) << text;
    // Each name reads as the framing it says, and that framing is named so again (the name is
    // what the simulator is started with).
    struct Case {
        const char* text;
        norv::Parity parity;
        int stop_bits;
        int bits;  // start, 8 data, parity, stop
    };
    const Case cases[] = {{"8N1", norv::Parity::none, 1, 10},
                          {"8E1", norv::Parity::even, 1, 11},
                          {"8O1", norv::Parity::odd, 1, 11},
                          {"8N2", norv::Parity::none, 2, 11}};
    for (const Case& c : cases) {
        const auto framing = norv::parse_framing(c.text);
        ASSERT_TRUE(framing) << c.text;
        EXPECT_EQ(framing->parity, c.parity) << c.text;
        EXPECT_EQ(framing->stop_bits, c.stop_bits) << c.text;
        EXPECT_EQ(framing->bits(), c.bits) << c.text;
        EXPECT_EQ(norv::framing_name(*framing), c.text);
    }
}

}  // namespace
}  // namespace pelhost
