// The vocabulary of the signal tables: what a row reads from its block, which kind of value
// it becomes, and the compile-time checks every table passes. No JSON in here, so the alarm
// rules can walk the same rows as the document render.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/record/blocks.h"
#include "plugin/record/pelmora_data.h"

namespace pelmora::signals {

// How a row's value becomes a document member. Closed: render.cpp has one writer per kind.
enum class ValueKind : uint8_t {
    TwoState,    // text chosen by 0 or 1, "无效值" for anything else
    FourState,   // text chosen by 0 to 3, "无效值" for anything else
    AlarmFlag,   // "告警"/"正常", then the "AlertArray" boolean of the same name
    Scaled,      // float(raw) / float(divisor), widened to double
    Enumerated,  // text chosen by the value, "无效值" past the row's texts
    BitNumber,   // one register bit as the real 0 or 1
    UpdateTime,  // the record's time stamp as "y-m-d h:m:s"
};

// The part of its element a row reads.
struct Field {
    Element element;
    uint8_t first_bit;
    uint8_t bit_count;
    bool is_signed;
};

// The whole byte: a poll leaves 0 or 1 there, a cache load anything.
inline constexpr Field kInput{Element::InputByte, 0, 8, false};
inline constexpr Field kWord{Element::Register, 0, 16, false};
inline constexpr Field kSignedWord{Element::Register, 0, 16, true};
inline constexpr Field kStamp{Element::TimeStamp, 0, 0, false};

constexpr Field bit(int n) { return {Element::Register, static_cast<uint8_t>(n), 1, false}; }

// Bits first..last of a register read as one number, `first` the least significant.
constexpr Field bits(int first, int last) {
    return {Element::Register, static_cast<uint8_t>(first), static_cast<uint8_t>(last - first + 1), false};
}

// A row's display texts: a view of one of the shared arrays in signal_texts.h.
struct Texts {
    const char* const* items = nullptr;
    uint8_t count = 0;

    constexpr Texts() = default;
    template <std::size_t N>
    constexpr Texts(const char* const (&array)[N]) : items(array), count(static_cast<uint8_t>(N)) {}

    constexpr const char* operator[](std::size_t i) const { return items[i]; }
};

inline constexpr Texts kNoTexts{};

// One signal: a document member (or, in a group table, a "%s…%s" name pattern).
struct Signal {
    const char* name;
    uint16_t address;  // discrete input or input register (the stamp and battery cells: position)
    Field field;
    ValueKind kind;
    Texts texts;
    uint16_t divisor;  // Scaled only; 1 means none
};

// True when the row's element lies inside the block and its bits inside the element.
constexpr bool holds(const Block& block, const Signal& row) {
    return row.address >= block.start && row.address - block.start < block.count &&
           row.field.element == block.element &&
           row.field.first_bit + row.field.bit_count <= 8 * element_size(block.element);
}

// A table and the block of the record it reads.
struct SignalTable {
    Block block;
    const Signal* rows;
    std::size_t size;

    constexpr const Signal* begin() const { return rows; }
    constexpr const Signal* end() const { return rows + size; }
};

template <std::size_t N>
constexpr SignalTable table(const Block& block, const Signal (&rows)[N]) {
    return {block, rows, N};
}

// The element a row reads, inside a block's bytes.
inline const uint8_t* element_of(const Block& block, const Signal& row, const uint8_t* block_bytes) {
    return block_bytes + (row.address - block.start) * element_size(block.element);
}

// The row's field as a number; the time stamp is no number and reads as 0.
inline int32_t field_value(const Field& field, const uint8_t* element) {
    uint32_t raw = 0;
    switch (field.element) {
    case Element::InputByte: raw = element[0]; break;
    case Element::Register: raw = load_le16(element); break;
    case Element::TimeStamp: return 0;
    }
    if (field.is_signed) return static_cast<int16_t>(static_cast<uint16_t>(raw));
    return static_cast<int32_t>((raw >> field.first_bit) & ((1u << field.bit_count) - 1u));
}

// ---- compile-time checks -------------------------------------------------------------------

constexpr bool kind_fits(const Signal& row) {
    const bool numeric_only = row.texts.count == 0 && row.divisor == 1;
    const bool is_stamp = row.field.element == Element::TimeStamp;
    switch (row.kind) {
    case ValueKind::TwoState: return row.texts.count == 2 && row.divisor == 1 && !is_stamp;
    case ValueKind::FourState: return row.texts.count == 4 && row.divisor == 1 && !is_stamp;
    case ValueKind::Enumerated:
        return row.texts.count >= 1 && row.divisor == 1 && !is_stamp &&
               (row.field.bit_count >= 8 || row.texts.count <= (1u << row.field.bit_count));
    case ValueKind::AlarmFlag: return numeric_only && !is_stamp;
    case ValueKind::Scaled: return row.texts.count == 0 && row.divisor >= 1 && !is_stamp;
    case ValueKind::BitNumber: return numeric_only && row.field.bit_count == 1 && !is_stamp;
    case ValueKind::UpdateTime: return numeric_only && is_stamp;
    }
    return false;
}

template <std::size_t N>
constexpr bool rows_inside(const Block& block, const Signal (&rows)[N]) {
    for (const Signal& row : rows)
        if (!holds(block, row)) return false;
    return true;
}

template <std::size_t N>
constexpr bool kinds_fit(const Signal (&rows)[N]) {
    for (const Signal& row : rows)
        if (row.name == nullptr || !kind_fits(row)) return false;
    return true;
}

}  // namespace pelmora::signals
