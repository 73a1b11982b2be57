// Turning the data record into the signal document. The device's document render calls
// these in record order; each writes members of `doc` (and of doc["AlertArray"]) and
// never removes one. The tables they walk are in unit_signals.h and module_signals.h.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <vector>

#include "plugin/record/pelmora_data.h"
#include "plugin/signals/document_members.h"

namespace pelmora::signals {

// status_bits, alarm_bits, then the register blocks up to system_status_2.
void render_unit_signals(const Pelmora_Data_t& record, DocumentMembers& members);

// Group renderers: `data` is the group's first byte (no alignment), `prefix` and
// `index_text` fill the two %s of every name pattern.
void render_module_group(const char* data, const char* prefix, const char* index_text, DocumentMembers& members);
void render_battery_voltage(const char* data, const char* prefix, const char* index_text, DocumentMembers& members);
void render_battery_temperature(const char* data, const char* prefix, const char* index_text, DocumentMembers& members);
void render_battery_resistance(const char* data, const char* prefix, const char* index_text, DocumentMembers& members);

// "更新时间" from the record's update_time bytes.
void render_update_time(const Pelmora_Data_t& record, DocumentMembers& members);

}  // namespace pelmora::signals
