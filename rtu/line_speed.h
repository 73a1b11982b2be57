// Standard serial line speeds as termios knows them, and the time a character and a frame
// gap take on the wire.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

namespace norv {

// The termios constant for `baud`, or B0 when it is not a standard speed.
inline speed_t termios_speed(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

// The line speed of a termios constant; 0 for one not listed above.
inline int baud_of(speed_t speed) {
    for (int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400})
        if (termios_speed(baud) == speed) return baud;
    return 0;
}

// Bits a character takes on the wire: start bit, 8 data bits, parity bit, stop bits.
constexpr int character_bits(bool parity, int stop_bits) { return 1 + 8 + (parity ? 1 : 0) + stop_bits; }

enum class Parity { none, even, odd };

// How a character is framed: always 8 data bits; parity and stop bits as the line is set.
struct Framing {
    Parity parity = Parity::none;
    int stop_bits = 1;

    constexpr int bits() const { return character_bits(parity != Parity::none, stop_bits); }
};

constexpr bool operator==(Framing a, Framing b) { return a.parity == b.parity && a.stop_bits == b.stop_bits; }
constexpr bool operator!=(Framing a, Framing b) { return !(a == b); }

// "8N1", "8E1", "8O1" or "8N2"; nothing for any other text.
inline std::optional<Framing> parse_framing(std::string_view text) {
    if (text == "8N1") return Framing{Parity::none, 1};
    if (text == "8E1") return Framing{Parity::even, 1};
    if (text == "8O1") return Framing{Parity::odd, 1};
    if (text == "8N2") return Framing{Parity::none, 2};
    return std::nullopt;
}

// The name parse_framing reads back: "8N1", "8E1", "8O1", "8N2".
inline std::string framing_name(Framing framing) {
    const char parity = framing.parity == Parity::even ? 'E' : framing.parity == Parity::odd ? 'O' : 'N';
    return {'8', parity, static_cast<char>('0' + framing.stop_bits)};
}

// Seconds one character takes at `baud`.
constexpr double char_time(int baud, int bits) { return baud > 0 ? static_cast<double>(bits) / baud : 0.0; }

// The silence that ends a Modbus RTU frame: 3.5 characters, and the fixed 1.75 ms the RTU
// framing rules set for lines faster than 19200 Bd.
constexpr double frame_gap(double char_time) {
    if (char_time <= 0.0) return 0.0;  // no wire, no frame gap
    return char_time < 10.0 / 19200.0 ? 0.00175 : 3.5 * char_time;
}

}  // namespace norv
