/*
 * Formats the simulator's trace lines, byte dumps and plain notes alike, and writes each to stderr
 * in a single call.
 */
#include "sim/line/hex_log.h"

#include <cstdio>

namespace upssim {

void log_bytes(unsigned long number, const char* what, const uint8_t* bytes, size_t length, const std::string& note) {
    std::string line = "upssim: #" + std::to_string(number) + " " + what + ":";
    // Room for a space, two digits and the terminating NUL.
    char hex[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        line += hex;
    }
    if (!note.empty()) line += " (" + note + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
}

void log_note(const std::string& text) { std::fprintf(stderr, "upssim: %s\n", text.c_str()); }

}  // namespace upssim
