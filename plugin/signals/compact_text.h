// The pieces of compact JSON text that the writer and the shape both write, byte for byte as
// Json::FastWriter does. Internal to the signals library.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace pelmora::signals {

// A real as FastWriter writes it, into `buffer` (32 bytes are enough); returns the length.
std::size_t format_real(char* buffer, double value);

// A member's key as the object's text has it: a comma unless it is the first, the quoted
// name, the colon.
void append_key(std::string& out, const Json::Value::const_iterator& member, bool first);

// Any value, objects and arrays member by member.
void append_value(std::string& out, const Json::Value& value);

}  // namespace pelmora::signals
