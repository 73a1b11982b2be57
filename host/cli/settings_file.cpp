#include "host/cli/settings_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "host/base/strict_json.h"

namespace pelhost {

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
    return true;
}

}  // namespace pelhost
