// The whole-unit alarm rules handed to the controller at the close of every cycle.
#pragma once

#include <cstddef>
#include <iterator>

#include "plugin/record/pelmora_data.h"
#include "plugin/signals/unit_signals.h"

namespace pelmora::alarms {

constexpr const char* kRuleCode = "12017";

// One rule per row of the document's alarm-input table, in its order.
constexpr std::size_t kUnitRuleCount = std::size(signals::kAlarmInputs);

// True when `b_mode` asks for the whole-unit rules (every mode but 1, 2 and 3).
constexpr bool unit_rules_enabled(int b_mode) { return b_mode < 1 || b_mode > 3; }

// Calls emit(name, state) once per whole-unit alarm input, in rule order. The state is the
// discrete input alone (byte nonzero), even where the document later shows a register bit.
template <typename Emit>
void for_each_unit_rule(const Pelmora_Data_t& record, Emit&& emit) {
    using namespace signals;
    for (const Signal& row : kAlarmInputs)
        emit(row.name, field_value(row.field, element_of(kAlarmBits, row, record.alarm_bits)) != 0);
}

}  // namespace pelmora::alarms
