#include "host/view/json_utf8.h"

namespace pelhost {

namespace {

// Reads exactly four hex digits of either case; `out` is written only on success.
bool hex4(const std::string& s, std::size_t at, unsigned int& out) {
    if (at + 4 > s.size()) return false;
    unsigned int value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = s[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned int>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned int>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned int>(c - 'A' + 10);
        else
            return false;
    }
    out = value;
    return true;
}

// Picks one to four bytes by size: 0x4E2D becomes E4 B8 AD. Surrogates must be resolved by the
// caller, as they would be encoded here like any other value.
void append_utf8(std::string& out, unsigned int cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string unescape_unicode(const std::string& json) {
    std::string out;
    // The result is never longer than the input: six characters become at most three bytes, a pair
    // of twelve becomes four.
    out.reserve(json.size());
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (!in_string) {
            in_string = c == '"';
            out += c;
            continue;
        }
        // A quote seen here ends the string, since an escaped one is consumed together with its
        // backslash below.
        if (c == '"') {
            in_string = false;
            out += c;
            continue;
        }
        if (c != '\\' || i + 1 >= json.size()) {
            out += c;
            continue;
        }
        unsigned int cp = 0;
        if (json[i + 1] != 'u' || !hex4(json, i + 2, cp) || cp < 0x20 || cp == '"' || cp == '\\' ||
            (cp >= 0xDC00 && cp < 0xE000)) {
            out += c;  // any other escape is copied as it is, the character after it too
            out += json[++i];
            continue;
        }
        std::size_t used = 6;
        if (cp >= 0xD800 && cp < 0xDC00) {
            unsigned int low = 0;
            if (i + 12 <= json.size() && json[i + 6] == '\\' && json[i + 7] == 'u' && hex4(json, i + 8, low) &&
                low >= 0xDC00 && low < 0xE000) {
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                used = 12;
            } else {
                out += c;  // a lone surrogate has no UTF-8 form
                out += json[++i];
                continue;
            }
        }
        append_utf8(out, cp);
        // The loop's own increment steps over the last character of the escape.
        i += used - 1;
    }
    return out;
}

}  // namespace pelhost
