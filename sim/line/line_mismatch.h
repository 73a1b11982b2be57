// What a line carries when its two ends are set to different speeds or framings: the bits one
// UART sends, sampled by the other at its own pace. The simulator reads on its own
// pseudo-terminal how the master set the line, so a master at the wrong settings gets what a
// real line would hand it, not a clean answer.
#pragma once

#include <cstdint>
#include <vector>

#include "rtu/line_speed.h"

namespace upssim {

struct LineSettings {
    int baud;
    norv::Framing framing;
};

constexpr bool operator==(LineSettings a, LineSettings b) { return a.baud == b.baud && a.framing == b.framing; }
constexpr bool operator!=(LineSettings a, LineSettings b) { return !(a == b); }

// `bytes` sent back to back at `sent`, as a UART set to `read` hands them over. Each
// character starts at a falling edge, its bits sampled at their middles; the first stop bit
// is checked, and the parity bit when `read` has one. A character with a framing or parity
// error comes out as 0x00, as a terminal that checks its input (INPCK) hands it over.
std::vector<uint8_t> as_read_at(const std::vector<uint8_t>& bytes, LineSettings sent, LineSettings read);

}  // namespace upssim
