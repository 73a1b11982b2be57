// The whole-unit alarm rules handed to the controller at the close of every cycle.
#pragma once

#include <cstdint>

#include "record/pelmora_data.h"

namespace pelmora::alarms {

constexpr const char* kRuleCode = "12017";

// True when `b_mode` asks for the whole-unit rules (every mode but 1, 2 and 3).
constexpr bool unit_rules_enabled(int b_mode) { return b_mode < 1 || b_mode > 3; }

// Calls emit(name, state) once per whole-unit alarm input, in rule order.
template <typename Emit>
void for_each_unit_rule(const Pelmora_Data_t& record, Emit&& emit);

}  // namespace pelmora::alarms
