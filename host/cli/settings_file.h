// The device's settings, a JSON object read from a file.
#pragma once

#include <json/value.h>

#include <string>

namespace pelhost {

// An empty path gives {}; false with `error` set when the file is unreadable or not a JSON object.
bool read_settings(const std::string& path, Json::Value& settings, std::string& error);

}  // namespace pelhost
