#include "host/base/utf8.h"

namespace pelhost {

bool valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // The lead byte gives the length; the second byte's range is narrowed where an
        // overlong form, a surrogate or a point past U+10FFFF would begin (Unicode's table of
        // well-formed byte sequences).
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // below U+0800: overlong
            if (lead == 0xED) high = 0x9F;  // U+D800..U+DFFF: surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // below U+10000: overlong
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;  // a continuation byte first, C0/C1 (always overlong), F5..FF
        }
        if (text.size() - at < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            const unsigned char from = i == 1 ? low : 0x80;
            const unsigned char to = i == 1 ? high : 0xBF;
            if (next < from || next > to) return false;
        }
        at += length;
    }
    return true;
}

}  // namespace pelhost
