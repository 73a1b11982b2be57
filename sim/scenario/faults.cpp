/*
 * Decides which injected faults hit a numbered request, then turns a ready answer into the ordered
 * byte chunks for the line. FaultPlan::decide() keeps no state between calls: it combines the
 * request's count with the addresses the request touches. The resulting FaultDecision goes to
 * shape_output(), which acts on the drop, noise, garbage, foreign, CRC and split flags. The delay
 * flag and exception code are not applied here, only recorded and named by describe().
 */
#include "sim/scenario/faults.h"

#include <algorithm>
#include <random>

namespace upssim {
namespace {

// Bitwise and constexpr, so the static_assert below can run it at compile time. The low byte goes
// first on the wire: 84 A0 stands for 0xA084.
constexpr uint16_t crc16_modbus(const uint8_t* data, int length) {
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}
static_assert(crc16_modbus(kForeignRequest, 6) == (kForeignRequest[6] | kForeignRequest[7] << 8),
              "the foreign request carries its own valid CRC");

struct Span {
    bool write;
    int first;
    int count;
};

// Address span of a request, from the fixed RTU layout: unit, function, address, quantity.
Span span_of(const uint8_t* request, int length) {
    // Too short to hold address and quantity: a count of 0 makes the span touch nothing, so only
    // the counted faults can hit.
    if (length < 6) return {false, -1, 0};
    const int function = request[1];
    const int address = request[2] << 8 | request[3];
    const int quantity = request[4] << 8 | request[5];
    switch (function) {
    case 5:
    case 6: return {true, address, 1};
    case 15:
    case 16: return {true, address, quantity};
    default: return {false, address, quantity};
    }
}

// The span is half-open: address 100 with quantity 3 matches 100 to 102, not 103.
bool touches(const Span& span, const std::vector<int>& addresses) {
    return std::any_of(addresses.begin(), addresses.end(),
                       [&](int a) { return a >= span.first && a < span.first + span.count; });
}

// Testing for 0 first also keeps the modulo from dividing by zero.
bool hits(unsigned every, unsigned long number) { return every != 0 && number % every == 0; }

template <size_t N>
std::vector<uint8_t> bytes_of(const uint8_t (&bytes)[N]) {
    return std::vector<uint8_t>(bytes, bytes + N);
}

}  // namespace

std::string FaultDecision::describe() const {
    std::string text;
    auto add = [&](bool on, const std::string& name) {
        if (on) text += (text.empty() ? "" : " ") + name;
    };
    add(drop, "drop");
    add(exception_code != 0, "exception " + std::to_string(exception_code));
    add(bad_crc, "bad-crc");
    add(garbage, "garbage");
    add(foreign, "foreign");
    add(split, "split");
    add(delay, "delay");
    add(noise, "noise");
    return text;
}

FaultDecision FaultPlan::decide(unsigned long number, const uint8_t* request, int length) const {
    const FaultOptions& o = options_;
    const Span span = span_of(request, length);
    FaultDecision d;
    d.drop = hits(o.drop_every, number);
    // A refused write takes precedence, so it answers 2 even when the configured exception_code
    // would also apply.
    if (span.write && touches(span, o.refuse_write))
        d.exception_code = 2;  // illegal data address: this register takes no writes
    else if (hits(o.exception_every, number) || touches(span, o.exception_at))
        d.exception_code = o.exception_code;
    d.bad_crc = hits(o.bad_crc_every, number);
    d.garbage = hits(o.garbage_every, number);
    d.foreign = hits(o.foreign_every, number);
    d.split = hits(o.split_every, number);
    d.delay = hits(o.delay_every, number);
    d.noise = hits(o.noise_every, number);
    return d;
}

std::vector<uint8_t> noise_burst(size_t length) {
    // The fixed seed restarts the sequence on each call, so a shorter burst is a prefix of a
    // longer one.
    std::minstd_rand generator(20261215);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator() >> 7);
    return bytes;
}

std::vector<Chunk> shape_output(const FaultDecision& decision, const FaultOptions& options,
                                const std::vector<uint8_t>& request, std::vector<uint8_t> answer, long split_pause_us) {
    std::vector<Chunk> out;
    if (options.echo) out.push_back({request, 0, "echo", true});
    // A broadcast gets no answer from libmodbus, so there is nothing to disturb.
    if (decision.drop || answer.empty()) return out;
    if (decision.noise) out.push_back({noise_burst(static_cast<size_t>(options.noise_bytes)), 0, "noise", false});
    if (decision.garbage) out.push_back({bytes_of(kGarbage), 0, "garbage", false});
    if (decision.foreign) out.push_back({bytes_of(kForeignRequest), 0, "foreign", false});
    // Inverting the last byte always changes it; the early return above guarantees that there is
    // one.
    if (decision.bad_crc) answer.back() ^= 0xFF;
    if (!decision.split) {
        out.push_back({std::move(answer), 0, "answer", false});
        return out;
    }
    // Capped at the answer's length so that no piece is empty.
    const size_t pieces = std::min<size_t>(kSplitPieces, answer.size());
    size_t begin = 0;
    for (size_t i = 0; i < pieces; ++i) {
        // Multiplying before dividing spreads the remainder and ends exactly at the size: 8 bytes
        // are cut at 2, 5 and 8.
        const size_t end = answer.size() * (i + 1) / pieces;
        std::vector<uint8_t> piece(answer.begin() + static_cast<long>(begin), answer.begin() + static_cast<long>(end));
        out.push_back({std::move(piece), i == 0 ? 0 : split_pause_us, "answer piece", false});
        begin = end;
    }
    return out;
}

}  // namespace upssim
