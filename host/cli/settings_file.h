// The device's settings, a JSON object read from a file.
#pragma once

#include <json/value.h>

#include <string>

namespace pelhost {

// An empty path gives {}; false with `error` set when the file is unreadable, not a JSON object,
// or names a "unit" that is no Modbus unit address (1 to 247), which the device would not take.
bool read_settings(const std::string& path, Json::Value& settings, std::string& error);

}  // namespace pelhost
