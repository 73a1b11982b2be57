// Renders straight into a bare document, every member found by its name: what the tests
// compare the device's documents with. The plug-in itself always renders through
// DocumentMembers, which may keep the members' addresses.
#pragma once

#include <json/value.h>

#include "plugin/record/pelmora_data.h"
#include "plugin/signals/render.h"

namespace pelmora::signals {

template <typename Render>
void render_by_name(Json::Value& doc, Render&& render) {
    DocumentMembers members(doc, false);
    members.begin();
    render(members);
}

inline void render_unit_signals(const Pelmora_Data_t& record, Json::Value& doc) {
    render_by_name(doc, [&](DocumentMembers& members) { render_unit_signals(record, members); });
}

inline void render_module_group(const char* data, const char* prefix, const char* index_text, Json::Value& doc) {
    render_by_name(doc, [&](DocumentMembers& members) { render_module_group(data, prefix, index_text, members); });
}

inline void render_battery_voltage(const char* data, const char* prefix, const char* index_text, Json::Value& doc) {
    render_by_name(doc, [&](DocumentMembers& members) { render_battery_voltage(data, prefix, index_text, members); });
}

inline void render_battery_temperature(const char* data, const char* prefix, const char* index_text, Json::Value& doc) {
    render_by_name(doc,
                   [&](DocumentMembers& members) { render_battery_temperature(data, prefix, index_text, members); });
}

inline void render_battery_resistance(const char* data, const char* prefix, const char* index_text, Json::Value& doc) {
    render_by_name(doc,
                   [&](DocumentMembers& members) { render_battery_resistance(data, prefix, index_text, members); });
}

inline void render_update_time(const Pelmora_Data_t& record, Json::Value& doc) {
    render_by_name(doc, [&](DocumentMembers& members) { render_update_time(record, members); });
}

}  // namespace pelmora::signals
