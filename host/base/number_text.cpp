/*
 * Prints JSON numbers as plain decimals: integers by their stored signedness, everything else
 * narrowed to float and passed to float_text().
 */
#include "host/base/number_text.h"

#include <charconv>
#include <cmath>

namespace pelhost {

std::string float_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed);
    if (ec != std::errc()) return "NaN";
    // to_chars writes no terminating NUL, so `end` marks the length.
    return std::string(text, end);
}

std::string number_text(const Json::Value& value) {
    if (value.type() == Json::intValue) return std::to_string(value.asInt64());
    if (value.type() == Json::uintValue) return std::to_string(value.asUInt64());
    return float_text(static_cast<float>(value.asDouble()));
}

}  // namespace pelhost
