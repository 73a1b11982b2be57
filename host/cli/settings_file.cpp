#include "host/cli/settings_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "host/base/compact_json.h"
#include "host/base/strict_json.h"

namespace pelhost {

namespace {

// The unit addresses of Modbus: 0 is the broadcast, above 247 reserved.
constexpr int kFirstUnit = 1;
constexpr int kLastUnit = 247;
constexpr std::size_t kShownChars = 40;

// A value as the file has it, cut short when long.
std::string shown(const Json::Value& value) {
    std::string text = compact_json(value);
    if (text.size() <= kShownChars) return text;
    std::size_t cut = kShownChars;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return text.substr(0, cut) + "...";
}

}  // namespace

bool read_settings(const std::string& path, Json::Value& settings, std::string& error) {
    if (path.empty()) {
        settings = Json::Value(Json::objectValue);
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        error = "settings file " + path + " cannot be read: " + std::strerror(errno);
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = "settings file " + path + " cannot be read";
        return false;
    }
    std::string why;
    if (!parse_strict_json(text, settings, why)) {
        error = "settings file " + path + " is not JSON: " + why;
        return false;
    }
    if (!settings.isObject()) {
        error = "settings file " + path + " must hold a JSON object";
        return false;
    }
    // The device takes no other unit address: it would log that and poll unit 1.
    const Json::Value& unit = settings["unit"];
    if (!unit.isNull() && (!unit.isInt() || unit.asInt() < kFirstUnit || unit.asInt() > kLastUnit)) {
        error = "settings file " + path + ": \"unit\" must be a Modbus unit address from 1 to 247, got " + shown(unit);
        return false;
    }
    return true;
}

}  // namespace pelhost
