// The bits one UART sends, as another set otherwise reads them; each case worked out by hand
// from the bit pattern on the wire (start 0, data least significant bit first, parity, stop 1).
#include "sim/line/line_mismatch.h"

#include <gtest/gtest.h>

namespace upssim {
namespace {

constexpr norv::Framing k8N1{norv::Parity::none, 1};
constexpr norv::Framing k8E1{norv::Parity::even, 1};
constexpr norv::Framing k8O1{norv::Parity::odd, 1};
constexpr norv::Framing k8N2{norv::Parity::none, 2};

TEST(LineMismatch, ReadsWhatTheWireCarries) {
    struct Case {
        const char* name;
        std::vector<uint8_t> sent_bytes;
        LineSettings sent;
        LineSettings read;
        std::vector<uint8_t> read_bytes;
    };
    const Case cases[] = {
        {"same settings", {0x01, 0x04, 0x02, 0x01, 0xF4}, {9600, k8E1}, {9600, k8E1}, {0x01, 0x04, 0x02, 0x01, 0xF4}},
        // The second stop bit is idle line to a receiver that looks at the first alone.
        {"8N2 read as 8N1", {0x00, 0x55, 0xFF}, {9600, k8N2}, {9600, k8N1}, {0x00, 0x55, 0xFF}},
        // Twice as fast: the start bit covers data bit 0, the rest reads the idle line.
        {"9600 read at 19200", {0xFF}, {9600, k8N1}, {19200, k8N1}, {0xFE}},
        // 0x11 has two ones: its even parity bit 0 falls where the stop bit is looked for.
        {"8E1 read as 8N1, parity bit 0", {0x11}, {9600, k8E1}, {9600, k8N1}, {0x00}},
        {"8E1 read as 8N1, parity bit 1", {0x01}, {9600, k8E1}, {9600, k8N1}, {0x01}},
        {"8E1 read as 8O1", {0x01, 0x11}, {9600, k8E1}, {9600, k8O1}, {0x00, 0x00}},
        // Half as fast: the samples land on sent bits 1, 3, ... 19: the first character's
        // data bits 0 (taken for the start bit), 2, 4, 6, its stop bit, then the second's 1s.
        {"19200 read at 9600", {0x00, 0xFF}, {19200, k8N1}, {9600, k8N1}, {0xF8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(as_read_at(c.sent_bytes, c.sent, c.read), c.read_bytes);
    }
}

}  // namespace
}  // namespace upssim
