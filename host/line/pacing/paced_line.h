// Line hygiene on the master's side. A Modbus RTU answer carries no transaction id, so:
// - before a request, input left over from an earlier exchange is thrown away (unless the
//   read that completed the answer took all there was less than a character ago), and the
//   request waits for the 3.5-character silence that marks a frame boundary (the device
//   sends its next request from inside process(), right after an answer's last byte);
// - a resend, and a request after one that got no complete answer, waits until the line has
//   been quiet for a frame gap and the rest of the longest answer still possible, and
//   throws away what came meanwhile: a late answer is never taken for the next one;
// - bytes in front of an answer that cannot start it (noise, another master's request)
//   are thrown away before the device sees them, so it finds the answer behind them.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "host/line/pacing/transport_decorator.h"
#include "host/run/link_counters.h"

namespace pelhost {

class PacedLine : public TransportDecorator {
public:
    using Clock = std::chrono::steady_clock;

    // `baud` and `character_bits`: the speed and framing the user gave (10: 8N1, 11: 8E1, 8O1,
    // 8N2). A pseudo-terminal has no character time of its own, but the UPS behind it may
    // still talk at this pace.
    PacedLine(norv::Transport& inner, int baud, LinkCounters& counters, int character_bits = 10);

    long write(const uint8_t* data, std::size_t length) override;
    long read(uint8_t* data, std::size_t capacity, int timeout_ms) override;
    std::size_t drain() override;

private:
    enum class Start { garbage, undecided, echo, answer };

    Start classify(const uint8_t* b, std::size_t k, std::size_t& answer_length) const;
    void sift();
    void begin_answer(std::size_t length, std::size_t delivered);
    bool answer_complete() const;
    void settle();
    void discard_held();

    double nominal_char_time_;
    Clock::duration nominal_char_;  // the same, and the frame gap, as the clock counts
    Clock::duration nominal_gap_;
    LinkCounters& counters_;
    Clock::time_point quiet_from_{};  // when the line last fell silent
    bool input_emptied_ = false;      // the last read took all the input there was

    // The exchange under way.
    std::vector<uint8_t> request_;
    bool in_answer_ = false;         // an answer's first byte has gone to the device
    std::size_t answer_length_ = 0;  // of the answer begun
    std::size_t answer_bytes_ = 0;   // of it delivered so far
    std::size_t dropped_ = 0;        // bytes thrown away in front of it
    std::vector<uint8_t> held_;      // read, not yet known to start the answer or not
    std::vector<uint8_t> ready_;     // for the device, past what its last read could take
};

}  // namespace pelhost
