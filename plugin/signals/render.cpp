// The document render: walks the signal tables and writes each row with the writer of its kind.
#include "plugin/signals/render.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "plugin/signals/group_name.h"
#include "plugin/signals/module_signals.h"
#include "plugin/signals/unit_signals.h"

namespace pelmora::signals {
namespace {

// The document owns copies of its texts: the controller may keep a copy of the document after
// the plug-in is unloaded, and the tables' literals go with it. A member that already holds
// the text is left alone, so a render after an unchanged cycle allocates nothing.
void assign_text(Json::Value& member, const char* text) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (member.type() == Json::stringValue && member.getString(&begin, &end) &&
        static_cast<std::size_t>(end - begin) == std::strlen(text) && std::memcmp(begin, text, end - begin) == 0)
        return;
    member = Json::Value(text);
}

// A number already there, to the bit, is left alone: a render of a handed-out document writes
// every row, and most hold what they held.
void assign_number(Json::Value& member, double value) {
    if (member.type() == Json::realValue) {
        const double held = member.asDouble();
        uint64_t held_bits = 0;
        uint64_t value_bits = 0;
        std::memcpy(&held_bits, &held, sizeof held_bits);
        std::memcpy(&value_bits, &value, sizeof value_bits);
        if (held_bits == value_bits) return;
    }
    member = Json::Value(value);
}

void assign_bool(Json::Value& member, bool value) {
    if (member.type() == Json::booleanValue && member.asBool() == value) return;
    member = Json::Value(value);
}

// Quotient rounded to float, then widened: 2201 / 10 is stored as 220.100006103515625.
// Dividing by 1 ("no divisor") is exact, so it needs no branch.
double scaled(int32_t raw, uint16_t divisor) {
    const float quotient = static_cast<float>(raw) / static_cast<float>(divisor);
    return static_cast<double>(quotient);
}

// A row's member name: a table's name as it is, or a group's pattern filled in, made only
// when the member has to be found by it.
struct RowName {
    const char* pattern;
    const char* prefix = nullptr;
    const char* index_text = nullptr;
};

// Writes rows into one document, through `members`.
class DocumentWriter {
public:
    explicit DocumentWriter(DocumentMembers& members) : members_(members) {}

    void write(const RowName& row_name, const Signal& row, const uint8_t* element) {
        const char* name = members_.replaying() ? nullptr
                           : row_name.prefix    ? name_.format(row_name.pattern, row_name.prefix, row_name.index_text)
                                                : row_name.pattern;
        const int32_t value = field_value(row.field, element);
        switch (row.kind) {
        // The three text kinds differ only in their text count, which the tables' checks pin.
        case ValueKind::TwoState:
        case ValueKind::FourState:
        case ValueKind::Enumerated: write_text(name, row.texts, value); return;
        case ValueKind::AlarmFlag: write_alarm(name, value != 0); return;
        case ValueKind::Scaled: write_number(name, scaled(value, row.divisor)); return;
        case ValueKind::BitNumber: write_number(name, static_cast<double>(value)); return;
        case ValueKind::UpdateTime: write_update_time(name, element); return;
        }
    }

private:
    void write_text(const char* name, const Texts& texts, int32_t value) {
        const auto index = static_cast<uint32_t>(value);
        if (Json::Value* member = members_.member(name))
            assign_text(*member, index < texts.count ? texts[index] : kInvalidValue);
    }

    void write_alarm(const char* name, bool set) {
        if (Json::Value* member = members_.member(name)) assign_text(*member, kAlarmStates[set ? 1 : 0]);
        if (Json::Value* alert = members_.alert(name)) assign_bool(*alert, set);
    }

    void write_number(const char* name, double value) {
        if (Json::Value* member = members_.member(name)) assign_number(*member, value);
    }

    void write_update_time(const char* name, const uint8_t* stamp) {
        char text[32];
        update_time_text(stamp, text, sizeof text);
        if (Json::Value* member = members_.member(name)) assign_text(*member, text);
    }

    DocumentMembers& members_;
    GroupName name_;
};

// One battery-cell value: the renderer's own 2 bytes, under the row's name pattern.
void render_cell_value(const Signal& row, const char* data, const char* prefix, const char* index_text,
                       DocumentMembers& members) {
    uint8_t value[2];
    std::memcpy(value, data, sizeof value);
    DocumentWriter(members).write({row.name, prefix, index_text}, row, value);
}

// How many members a row writes: an alarm flag writes its text and its AlertArray flag.
constexpr std::size_t writes_of(const Signal& row) { return row.kind == ValueKind::AlarmFlag ? 2 : 1; }

template <std::size_t N>
constexpr std::array<uint16_t, N> writes_of(const SignalTable (&tables)[N]) {
    std::array<uint16_t, N> writes{};
    for (std::size_t i = 0; i < N; ++i)
        for (const Signal& row : tables[i]) writes[i] = static_cast<uint16_t>(writes[i] + writes_of(row));
    return writes;
}

constexpr auto kUnitTableWrites = writes_of(kUnitTables);
constexpr SignalTable kModuleTable[] = {table(kModuleBlock, kModuleSignals)};
constexpr auto kModuleWrites = writes_of(kModuleTable);

// The rows of one block's table, read from `bytes`. When the members hold the values of the
// same block as `before` had it, only rows whose element changed are written.
void render_block(DocumentMembers& members, const SignalTable& table, std::size_t writes, const uint8_t* bytes,
                  const char* prefix = nullptr, const char* index_text = nullptr) {
    const Block& block = table.block;
    const uint8_t* before = members.previous(block);
    if (before != nullptr && std::memcmp(bytes, before, block.bytes()) == 0) {
        members.skip(writes);
        return;
    }
    const std::size_t element_bytes = element_size(block.element);
    DocumentWriter out(members);
    for (const Signal& row : table) {
        const uint8_t* element = element_of(block, row, bytes);
        if (before != nullptr && std::memcmp(element, element_of(block, row, before), element_bytes) == 0)
            members.skip(writes_of(row));
        else
            out.write({row.name, prefix, index_text}, row, element);
    }
}

const uint8_t* bytes_of(const Pelmora_Data_t& record, const Block& block) {
    return reinterpret_cast<const uint8_t*>(&record) + block.record_offset;
}

}  // namespace

void render_unit_signals(const Pelmora_Data_t& record, DocumentMembers& members) {
    for (std::size_t i = 0; i < std::size(kUnitTables); ++i)
        render_block(members, kUnitTables[i], kUnitTableWrites[i], bytes_of(record, kUnitTables[i].block));
}

// `data` is the record's module block: the members hold the group as the last render read it
// from the record (DocumentMembers::previous).
void render_module_group(const char* data, const char* prefix, const char* index_text, DocumentMembers& members) {
    uint8_t image[kModuleBlock.bytes()];
    std::memcpy(image, data, sizeof image);
    render_block(members, kModuleTable[0], kModuleWrites[0], image, prefix, index_text);
}

void render_battery_voltage(const char* data, const char* prefix, const char* index_text, DocumentMembers& members) {
    render_cell_value(kBatteryVoltage, data, prefix, index_text, members);
}

void render_battery_temperature(const char* data, const char* prefix, const char* index_text,
                                DocumentMembers& members) {
    render_cell_value(kBatteryTemperature, data, prefix, index_text, members);
}

void render_battery_resistance(const char* data, const char* prefix, const char* index_text, DocumentMembers& members) {
    render_cell_value(kBatteryResistance, data, prefix, index_text, members);
}

void render_update_time(const Pelmora_Data_t& record, DocumentMembers& members) {
    render_block(members, kUpdateTimeTable, 1, bytes_of(record, kUpdateTimeTable.block));
}

}  // namespace pelmora::signals
