// A unit's document as NUT variables: the names and units of NUT's naming scheme (battery
// runtime in seconds, real power in watts), worked out from the register map's signals; every
// signal without a NUT name goes out as experimental.pelmora.<its ASCII name>. Values are
// ASCII: numbers in fixed notation with a dot, the document's texts as short English words.
#pragma once

#include <json/value.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelhost {

// What the server knows of a unit beyond its document.
struct NutUnitInfo {
    std::string mfr;    // device.mfr, from the settings; empty: not published
    std::string model;  // device.model, the same
    long runtime_low_s = 300;
    std::string driver_version;
};

// The ASCII name of a signal; empty when it has none.
using AsciiNamer = std::function<std::string(std::string_view signal)>;

struct NutVariable {
    std::string name;
    std::string value;
};

// Every variable of a unit, ordered by name as upsd lists them (case aside). No document yet:
// ups.status WAIT and what does not come from the UPS.
std::vector<NutVariable> nut_variables(const Json::Value* document, const NutUnitInfo& info, const AsciiNamer& namer);

// ups.status from one document: OL, OB or OFF, then BYPASS, CHRG or DISCHRG, LB, OVER and ALARM
// as they hold.
std::string nut_status(const Json::Value& document, long runtime_low_s);

// A text of the document as an ASCII word ("闭合" "closed", "告警" "alarm"); a text already
// ASCII as it is; "unknown" for any other.
std::string nut_text(const std::string& text);

}  // namespace pelhost
