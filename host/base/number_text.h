// Numbers of the document as a person should read them. The plug-in divides a register by
// its divisor in single precision and widens the result, so the shortest decimal that reads
// back as the same float is exactly the register's resolution: 18.200000762939453 is 18.2.
#pragma once

#include <json/value.h>

#include <string>

namespace pelhost {

// Integers as they are; fractions as that shortest float decimal, never in exponent form.
std::string number_text(const Json::Value& value);

// The same for a value already rounded to float; "NaN" for a missing one.
std::string float_text(float value);

}  // namespace pelhost
