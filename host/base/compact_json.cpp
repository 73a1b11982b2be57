/*
 * Serialises a JSON value with one set of writer options, built on the first call and shared by
 * all later ones.
 */
#include "host/base/compact_json.h"

#include <json/writer.h>

namespace pelhost {

std::string compact_json(const Json::Value& value) {
    static const Json::StreamWriterBuilder writer = [] {
        Json::StreamWriterBuilder built;
        built["indentation"] = "";
        built["emitUTF8"] = true;
        built["precision"] = 9;
        return built;
    }();
    return Json::writeString(writer, value);
}

}  // namespace pelhost
