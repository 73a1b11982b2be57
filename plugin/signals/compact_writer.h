// The document as compact JSON text, byte for byte what Json::FastWriter writes, without
// its per-member name lists, look-ups and string copies: this runs on every fresh 801 on
// the controller's slow CPU.
#pragma once

#include <json/value.h>

#include <string>

namespace pelmora::signals {

// Replaces `out` with the text of `value` followed by a line feed; reuses out's storage.
void write_compact(const Json::Value& value, std::string& out);

}  // namespace pelmora::signals
