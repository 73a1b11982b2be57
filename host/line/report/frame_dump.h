// --dump: every frame sent and every chunk received, in hex with a time stamp, on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelhost {

enum class Direction { sent, received };

// "14:05:07.123 > 01 02 27 10 00 1F 83 C6" ('<' for received bytes).
std::string dump_line(Direction direction, const uint8_t* bytes, std::size_t length);

}  // namespace pelhost
