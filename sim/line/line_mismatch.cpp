#include "sim/line/line_mismatch.h"

#include <cmath>

namespace upssim {

namespace {

bool parity_bit(uint8_t byte, norv::Parity parity) {
    bool odd_ones = false;
    for (int bit = 0; bit < 8; ++bit) odd_ones ^= ((byte >> bit) & 1) != 0;
    return parity == norv::Parity::even ? odd_ones : !odd_ones;
}

// The levels the sender puts on the line, one a bit time; idle (1) before and after.
std::vector<bool> line_levels(const std::vector<uint8_t>& bytes, norv::Framing framing) {
    std::vector<bool> levels;
    for (uint8_t byte : bytes) {
        levels.push_back(false);  // start bit
        for (int bit = 0; bit < 8; ++bit) levels.push_back(((byte >> bit) & 1) != 0);
        if (framing.parity != norv::Parity::none) levels.push_back(parity_bit(byte, framing.parity));
        for (int stop = 0; stop < framing.stop_bits; ++stop) levels.push_back(true);
    }
    return levels;
}

}  // namespace

std::vector<uint8_t> as_read_at(const std::vector<uint8_t>& bytes, LineSettings sent, LineSettings read) {
    const std::vector<bool> levels = line_levels(bytes, sent.framing);
    const double sent_bit = 1.0 / sent.baud;
    const double read_bit = 1.0 / read.baud;
    const auto level_at = [&](double t) {
        const double index = std::floor(t / sent_bit);
        return index < 0 || index >= static_cast<double>(levels.size()) || levels[static_cast<std::size_t>(index)];
    };
    const bool parity = read.framing.parity != norv::Parity::none;

    std::vector<uint8_t> out;
    double look_from = 0.0;  // the receiver hunts for a start bit from here
    for (;;) {
        // A falling edge can only come where a sent bit begins.
        auto edge = static_cast<std::size_t>(std::ceil(look_from / sent_bit - 1e-9));
        while (edge < levels.size() && !(levels[edge] == false && (edge == 0 || levels[edge - 1]))) ++edge;
        if (edge >= levels.size()) break;
        const double start = static_cast<double>(edge) * sent_bit;
        const auto sample = [&](int bit) { return level_at(start + (bit + 0.5) * read_bit); };
        if (sample(0)) {  // too short for a start bit: a glitch
            look_from = start + 0.5 * read_bit;
            continue;
        }
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (sample(1 + bit)) byte |= static_cast<uint8_t>(1u << bit);
        bool error = parity && sample(9) != parity_bit(byte, read.framing.parity);
        const int stop = parity ? 10 : 9;
        error = error || !sample(stop);
        out.push_back(error ? 0x00 : byte);
        look_from = start + (stop + 0.5) * read_bit;
    }
    return out;
}

}  // namespace upssim
