#include "host/cli/settings_file.h"

#include <json/reader.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace pelhost {

namespace {

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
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
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string why;
    if (!reader->parse(text.data(), text.data() + text.size(), &settings, &why)) {
        error = "settings file " + path + " is not JSON: " + one_line(why);
        return false;
    }
    if (!settings.isObject()) {
        error = "settings file " + path + " must hold a JSON object";
        return false;
    }
    return true;
}

}  // namespace pelhost
