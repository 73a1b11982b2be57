// Another master's traffic heard from the side of the pair: both directions on one stream,
// cut into frames and each answer paired with the request in front of it.
//
// Modbus RTU carries no lengths and no direction, so a frame is cut by parsing: a request of
// function 01 to 04 is 8 bytes, an answer's length follows from its byte count, a write's
// request from its byte count and its answer is 8 bytes, an exception is 5; and where a
// frame's start fits two shapes, the answer to the request just heard is tried first. The
// CRC decides. The 3.5-character silence marks where a frame may end; it is only trusted
// where parsing alone cannot decide, since an adapter may hand a frame over in pieces with
// pauses in between (a USB adapter every few milliseconds). Bytes that start no frame are
// noise; a frame of a sound shape whose CRC fails is a CRC error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace pelhost {

enum class HeardKind {
    request,    // a master's request
    answer,     // an answer (an exception included)
    crc_error,  // a frame whose shape is sound but whose CRC fails
    noise,      // bytes that start no frame
};

struct HeardFrame {
    HeardKind kind;
    std::vector<uint8_t> bytes;
    // For an answer: the request heard right in front of it that it answers; empty when none.
    std::vector<uint8_t> request;
};

class BusFollower {
public:
    using Clock = std::chrono::steady_clock;

    // `char_time`: seconds a character takes at the line's speed and framing (0: no timing).
    explicit BusFollower(double char_time);

    // Bytes as one read delivered them, at `at`.
    void feed(const uint8_t* bytes, std::size_t length, Clock::time_point at);
    // Nothing came up to `now`: a frame begun long enough ago has ended, whole or not.
    void idle(Clock::time_point now);

    bool has_frame() const { return !heard_.empty(); }
    HeardFrame take_frame();

    // Bytes fed that no frame has taken or thrown away yet.
    std::size_t unsettled() const { return buffer_.size(); }

private:
    struct Shape {
        HeardKind kind;
        std::size_t length;  // 0: not known yet
    };
    enum class Cut { frame, wait, broken };

    void cut(bool ended);
    Cut cut_one(bool ended);
    std::vector<Shape> shapes() const;
    bool answers_pending(uint8_t unit, uint8_t function) const;
    void forget_pending(uint8_t unit);
    bool silence_before(std::size_t position) const;
    void emit(HeardKind kind, std::size_t length);

    Clock::duration frame_gap_;
    Clock::duration frame_end_;  // silence after which a frame begun is over
    std::vector<uint8_t> buffer_;
    // Positions in `buffer_` that came after a silence of at least a frame gap.
    std::vector<std::size_t> silences_;
    Clock::time_point last_byte_{};
    std::vector<std::vector<uint8_t>> pending_;  // requests heard, not answered yet, the last last
    std::deque<HeardFrame> heard_;
};

}  // namespace pelhost
