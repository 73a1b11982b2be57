// Line hygiene on the master's side: input left over from an earlier exchange is thrown
// away before each request, and every request waits for the 3.5-character silence that
// marks a frame boundary in Modbus RTU. The device sends its next request from inside
// process(), right after the last byte of an answer, so the pause has to be made here.
#pragma once

#include <chrono>
#include <cstddef>

#include "host/tool/transport_decorator.h"

namespace pelhost {

class PacedLine : public TransportDecorator {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes thrown away are added to `garbage_bytes`.
    PacedLine(norv::Transport& inner, std::size_t& garbage_bytes)
        : TransportDecorator(inner), garbage_bytes_(garbage_bytes) {}

    long write(const uint8_t* data, std::size_t length) override;
    long read(uint8_t* data, std::size_t capacity, int timeout_ms) override;

    // The inter-frame gap for a character time: 3.5 characters, and the fixed 1.75 ms the
    // RTU framing rules set for lines faster than 19200 Bd.
    static Clock::duration silence(double char_time);

private:
    Clock::time_point quiet_from_{};  // when the line last fell silent
    std::size_t& garbage_bytes_;
};

}  // namespace pelhost
