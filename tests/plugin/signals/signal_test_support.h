// Helpers for the signal tests: records built by input and register number, the device's
// render sequence, and the difference between two documents.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "plugin/record/pelmora_data.h"
#include "plugin/signals/render.h"
#include "tests/support/render_by_name.h"

namespace pelmora::signals::testing {

inline Pelmora_Data_t record_filled_with(uint8_t byte) {
    Pelmora_Data_t record;
    std::memset(&record, byte, sizeof record);
    return record;
}

inline Pelmora_Data_t zero_record() { return record_filled_with(0); }

// Discrete input `input` of the record, one byte per input.
inline void set_input(Pelmora_Data_t& record, int input, uint8_t value) {
    if (input >= 10000 && input <= 10030) {
        record.status_bits[input - 10000] = value;
    } else if (input >= 10064 && input <= 10096) {
        record.alarm_bits[input - 10064] = value;
    } else {
        throw std::out_of_range("no such discrete input in the record");
    }
}

// Input register `reg` of the record, stored little-endian in its block.
inline void set_register(Pelmora_Data_t& record, int reg, uint16_t value) {
    struct Range {
        int first;
        int last;
        uint8_t* block;
    };
    const Range ranges[] = {
        {30000, 30039, record.unit_values},     {30060, 30067, record.parallel_values},
        {30080, 30080, record.run_state},       {30081, 30084, record.status_words},
        {30085, 30088, record.alarm_words},     {30089, 30089, record.system_status_1},
        {30090, 30090, record.system_status_2}, {30099, 30119, record.module_data_1},
    };
    for (const Range& range : ranges) {
        if (reg >= range.first && reg <= range.last) {
            store_le16(range.block + 2 * (reg - range.first), value);
            return;
        }
    }
    throw std::out_of_range("no such input register in the record");
}

inline void set_stamp(Pelmora_Data_t& record, uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                      uint8_t second) {
    store_le16(record.update_time, year);
    const uint8_t rest[] = {month, day, hour, minute, second};
    std::memcpy(record.update_time + 2, rest, sizeof rest);
}

inline Json::Value render_unit(const Pelmora_Data_t& record) {
    Json::Value doc;
    render_unit_signals(record, doc);
    return doc;
}

// The whole render as the device runs it: the unit blocks, the module group from a copy of its
// 42 bytes (prefix "", index text "1"), then the update time.
inline Json::Value render_all(const Pelmora_Data_t& record) {
    Json::Value doc;
    render_unit_signals(record, doc);
    char module_copy[sizeof record.module_data_1];
    std::memcpy(module_copy, record.module_data_1, sizeof module_copy);
    render_module_group(module_copy, "", "1", doc);
    render_update_time(record, doc);
    return doc;
}

// Members whose value differs between two objects (absent counts as null).
inline std::set<std::string> changed_members(const Json::Value& a, const Json::Value& b) {
    std::set<std::string> names;
    for (const Json::Value* doc : {&a, &b})
        for (const std::string& name : doc->getMemberNames())
            if (a[name] != b[name]) names.insert(name);
    return names;
}

// The changed document members other than "AlertArray", and the changed "AlertArray" entries.
inline std::set<std::string> changed_signals(const Json::Value& a, const Json::Value& b) {
    std::set<std::string> names = changed_members(a, b);
    names.erase("AlertArray");
    return names;
}

inline std::set<std::string> changed_alerts(const Json::Value& a, const Json::Value& b) {
    return changed_members(a["AlertArray"], b["AlertArray"]);
}

}  // namespace pelmora::signals::testing
