#include "plugin/signals/compact_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "plugin/signals/compact_text.h"

namespace pelmora::signals {

namespace {

constexpr char kHex[] = "0123456789abcdef";

constexpr unsigned int kReplacement = 0xFFFD;

// One code point from UTF-8 at s (advanced to its last byte); malformed input gives U+FFFD.
unsigned int next_code_point(const unsigned char*& s, const unsigned char* end) {
    const unsigned int first = *s;
    if (first < 0x80) return first;
    if (first < 0xE0) {
        if (end - s < 2) return kReplacement;
        const unsigned int cp = ((first & 0x1F) << 6) | (s[1] & 0x3F);
        s += 1;
        return cp < 0x80 ? kReplacement : cp;
    }
    if (first < 0xF0) {
        if (end - s < 3) return kReplacement;
        const unsigned int cp = ((first & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        s += 2;
        if (cp >= 0xD800 && cp <= 0xDFFF) return kReplacement;
        return cp < 0x800 ? kReplacement : cp;
    }
    if (first < 0xF8) {
        if (end - s < 4) return kReplacement;
        const unsigned int cp = ((first & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
        s += 3;
        return cp < 0x10000 ? kReplacement : cp;
    }
    return kReplacement;
}

// "\uXXXX" for one UTF-16 unit.
char* escape_unit(char* p, unsigned int u) {
    p[0] = '\\';
    p[1] = 'u';
    p[2] = kHex[(u >> 12) & 0xF];
    p[3] = kHex[(u >> 8) & 0xF];
    p[4] = kHex[(u >> 4) & 0xF];
    p[5] = kHex[u & 0xF];
    return p + 6;
}

// The letter of a two-character escape ("\n" and the like), or 0.
char short_escape(unsigned int c) {
    switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
    }
}

// Escapes [s, e) into p, which has room for six bytes per input byte; returns the new end.
// ASCII goes as it is, every other character as \uXXXX (a surrogate pair past U+FFFF).
char* escape_into(char* p, const unsigned char* s, const unsigned char* e) {
    while (s < e) {
        const unsigned int c = *s;
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            *p++ = static_cast<char>(c);
            ++s;
            continue;
        }
        if (const char letter = short_escape(c)) {
            *p++ = '\\';
            *p++ = letter;
            ++s;
            continue;
        }
        const unsigned int cp = next_code_point(s, e);
        ++s;
        if (cp >= 0x10000) {
            const unsigned int v = cp - 0x10000;
            p = escape_unit(p, 0xD800 + ((v >> 10) & 0x3FF));
            p = escape_unit(p, 0xDC00 + (v & 0x3FF));
        } else {
            p = escape_unit(p, cp);
        }
    }
    return p;
}

void append_quoted(std::string& out, const char* begin, const char* end) {
    const auto* s = reinterpret_cast<const unsigned char*>(begin);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    const std::size_t room = 6 * static_cast<std::size_t>(e - s) + 2;
    // Every name and text of the document fits on the stack; a longer text takes the heap.
    char local[1024];
    std::string heap;
    char* buffer = local;
    if (room > sizeof(local)) {
        heap.resize(room);
        buffer = &heap[0];
    }
    char* p = buffer;
    *p++ = '"';
    p = escape_into(p, s, e);
    *p++ = '"';
    out.append(buffer, static_cast<std::size_t>(p - buffer));
}

}  // namespace

// A real as FastWriter writes it, into `buffer` (32 bytes are enough); returns the length.
std::size_t format_real(char* buffer, double value) {
    if (!std::isfinite(value)) {
        const char* text = std::isnan(value) ? "null" : (value < 0 ? "-1e+9999" : "1e+9999");
        const std::size_t length = std::strlen(text);
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a counted text, no terminator
        std::memcpy(buffer, text, length);
        return length;
    }
    // Same digits as printf's %.17g.
    const auto result = std::to_chars(buffer, buffer + 29, value, std::chars_format::general, 17);
    std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
    // A real keeps looking like one.
    if (!std::memchr(buffer, '.', length) && !std::memchr(buffer, 'e', length)) {
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a counted text, no terminator
        std::memcpy(buffer + length, ".0", 2);
        length += 2;
    }
    return length;
}

// A member's key as the object's text has it: a comma unless it is the first, the quoted
// name, the colon.
void append_key(std::string& out, const Json::Value::const_iterator& member, bool first) {
    if (!first) out.push_back(',');
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    append_quoted(out, name, end);
    out.push_back(':');
}

namespace {

void append_real(std::string& out, double value) {
    char buffer[32];
    out.append(buffer, format_real(buffer, value));
}

// One formatter for both kinds of integer: a negative one is its sign and its magnitude.
void append_integer(std::string& out, uint64_t magnitude, bool negative) {
    char buffer[24];
    char* p = buffer;
    if (negative) *p++ = '-';
    const auto result = std::to_chars(p, buffer + sizeof(buffer), magnitude);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

}  // namespace

void append_value(std::string& out, const Json::Value& value) {
    switch (value.type()) {
    case Json::nullValue: out.append("null", 4); break;
    case Json::intValue: {
        const Json::LargestInt integer = value.asLargestInt();
        // The magnitude in unsigned arithmetic: the most negative integer has no positive twin.
        const uint64_t magnitude = static_cast<uint64_t>(integer);
        append_integer(out, integer < 0 ? ~magnitude + 1 : magnitude, integer < 0);
        break;
    }
    case Json::uintValue: append_integer(out, value.asLargestUInt(), false); break;
    case Json::realValue: append_real(out, value.asDouble()); break;
    case Json::booleanValue: value.asBool() ? out.append("true", 4) : out.append("false", 5); break;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value.getString(&begin, &end))
            append_quoted(out, begin, end);
        else
            out.append("\"\"", 2);
        break;
    }
    case Json::arrayValue: {
        out.push_back('[');
        for (Json::ArrayIndex i = 0, n = value.size(); i < n; ++i) {
            if (i) out.push_back(',');
            append_value(out, value[i]);
        }
        out.push_back(']');
        break;
    }
    case Json::objectValue: {
        out.push_back('{');
        const auto first = value.begin();
        for (auto it = first, last = value.end(); it != last; ++it) {
            append_key(out, it, it == first);
            append_value(out, *it);
        }
        out.push_back('}');
        break;
    }
    }
}

void write_compact(const Json::Value& value, std::string& out) {
    out.clear();
    append_value(out, value);
    out.push_back('\n');
}

}  // namespace pelmora::signals
