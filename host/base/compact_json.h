// The host's own JSON answers (HTTP bodies, the live view): compact, UTF-8 as it is, and
// numbers with 9 significant digits, which give every float back exactly while %g keeps 18.2
// as "18.2". The plug-in's document text is never rewritten through this.
#pragma once

#include <json/value.h>

#include <string>

namespace pelhost {

std::string compact_json(const Json::Value& value);

}  // namespace pelhost
