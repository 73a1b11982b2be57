// Fault injection: which request gets which fault, and the bytes that then go on the line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/options.h"

namespace upssim {

// Another master's request on the shared line (unit 11, read holding register 0 x1).
inline constexpr uint8_t kForeignRequest[] = {0x0B, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0xA0};
// Line noise put in front of an answer.
inline constexpr uint8_t kGarbage[] = {0xFF, 0x00, 0x5A, 0xA5};
inline constexpr int kSplitPieces = 3;

struct FaultDecision {
    bool drop = false;
    int exception_code = 0;  // 0: answer normally
    bool bad_crc = false;
    bool garbage = false;
    bool foreign = false;
    bool split = false;
    bool delay = false;
    bool noise = false;

    std::string describe() const;  // e.g. "bad-crc split"; empty when clean
};

class FaultPlan {
public:
    explicit FaultPlan(FaultOptions options) : options_(std::move(options)) {}

    // `number` counts the requests addressed to us, from 1.
    FaultDecision decide(unsigned long number, const uint8_t* request, int length) const;

    const FaultOptions& options() const { return options_; }

private:
    FaultOptions options_;
};

struct Chunk {
    std::vector<uint8_t> bytes;
    long pause_before_us;
    const char* label;  // for the log
    bool echo;          // heard while the request itself is on the wire
};

// A burst of line noise: the same pseudo-random bytes every time, so runs repeat.
std::vector<uint8_t> noise_burst(size_t length);

// What goes on the line, in order: the echo, noise, garbage, the foreign request, then the
// answer, corrupted and split as decided. A dropped answer leaves only the echo.
std::vector<Chunk> shape_output(const FaultDecision& decision, const FaultOptions& options,
                                const std::vector<uint8_t>& request, std::vector<uint8_t> answer, long split_pause_us);

}  // namespace upssim
