// The signal document of a stored record, rendered by the signal library in the order the
// device renders its own: whole-unit signals, the power module, the update time.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>

namespace pelhost {

// False when `length` is not the size of a record.
bool render_record(const uint8_t* bytes, std::size_t length, Json::Value& document);

}  // namespace pelhost
