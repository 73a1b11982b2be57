// A JSON text read the way the host reads the plug-in's: strictly, a failure reported with why.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>

#include "host/base/strict_json.h"

namespace test {

inline Json::Value parse_strict(const std::string& text) {
    Json::Value value;
    std::string why;
    EXPECT_TRUE(pelhost::parse_strict_json(text, value, why)) << why;
    return value;
}

}  // namespace test
