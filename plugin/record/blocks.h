// The UPS's blocks as the record holds them: the ten the poll cycle reads, in cycle order,
// and the time stamp. The poll cycle and the signal tables both take their blocks from here,
// and the checks below tie each block to its field of the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/record/pelmora_data.h"

namespace pelmora {

// What one element of a block is on the record.
enum class Element : uint8_t {
    InputByte,  // one discrete input, one byte
    Register,   // one input register, little-endian 16 bits
    TimeStamp,  // the 7-byte update time
};

constexpr std::size_t element_size(Element element) {
    switch (element) {
    case Element::InputByte: return 1;
    case Element::Register: return 2;
    case Element::TimeStamp: return 7;
    }
    return 0;
}

// `count` elements from discrete input or input register `start` on, filed at
// `record_offset` of the record in the field named `record_field`.
struct Block {
    uint16_t start;
    uint16_t count;
    Element element;
    std::size_t record_offset;
    const char* record_field;

    constexpr std::size_t bytes() const { return count * element_size(element); }
};

#define PELMORA_FIELD(field) offsetof(Pelmora_Data_t, field), #field
// clang-format off
inline constexpr Block kStatusBits    {10000, 31, Element::InputByte, PELMORA_FIELD(status_bits)};
inline constexpr Block kAlarmBits     {10064, 33, Element::InputByte, PELMORA_FIELD(alarm_bits)};
inline constexpr Block kUnitValues    {30000, 40, Element::Register,  PELMORA_FIELD(unit_values)};
inline constexpr Block kParallelValues{30060,  8, Element::Register,  PELMORA_FIELD(parallel_values)};
inline constexpr Block kRunStateBlock {30080,  1, Element::Register,  PELMORA_FIELD(run_state)};
inline constexpr Block kStatusWords   {30081,  4, Element::Register,  PELMORA_FIELD(status_words)};
inline constexpr Block kAlarmWords    {30085,  4, Element::Register,  PELMORA_FIELD(alarm_words)};
inline constexpr Block kSystemStatus1 {30089,  1, Element::Register,  PELMORA_FIELD(system_status_1)};
inline constexpr Block kSystemStatus2 {30090,  1, Element::Register,  PELMORA_FIELD(system_status_2)};
inline constexpr Block kModuleData1   {30099, 21, Element::Register,  PELMORA_FIELD(module_data_1)};
inline constexpr Block kUpdateTimeBlock{0,     1, Element::TimeStamp, PELMORA_FIELD(update_time)};
// clang-format on
#undef PELMORA_FIELD

// The poll cycle, in order: step k (11 to 20) reads kPolledBlocks[k - 11].
inline constexpr Block kPolledBlocks[] = {kStatusBits,  kAlarmBits,  kUnitValues,    kParallelValues, kRunStateBlock,
                                          kStatusWords, kAlarmWords, kSystemStatus1, kSystemStatus2,  kModuleData1};
inline constexpr std::size_t kPolledBlockCount = sizeof(kPolledBlocks) / sizeof(kPolledBlocks[0]);

namespace blocks_check {

// Each block fills its record field exactly, and the polled blocks follow one another from
// the device id to the time stamp with no gap.
template <std::size_t N>
constexpr bool fills(const Block& block, const uint8_t (&)[N]) {
    return block.bytes() == N;
}

constexpr bool polled_blocks_tile_the_record() {
    std::size_t offset = sizeof(Pelmora_Data_t::device_id);
    for (const Block& block : kPolledBlocks) {
        if (block.record_offset != offset) return false;
        offset += block.bytes();
    }
    return offset == kUpdateTimeBlock.record_offset && offset + kUpdateTimeBlock.bytes() == sizeof(Pelmora_Data_t);
}

}  // namespace blocks_check

static_assert(kPolledBlockCount == 10, "ten requests a cycle");
static_assert(blocks_check::fills(kStatusBits, Pelmora_Data_t{}.status_bits), "status_bits");
static_assert(blocks_check::fills(kAlarmBits, Pelmora_Data_t{}.alarm_bits), "alarm_bits");
static_assert(blocks_check::fills(kUnitValues, Pelmora_Data_t{}.unit_values), "unit_values");
static_assert(blocks_check::fills(kParallelValues, Pelmora_Data_t{}.parallel_values), "parallel_values");
static_assert(blocks_check::fills(kRunStateBlock, Pelmora_Data_t{}.run_state), "run_state");
static_assert(blocks_check::fills(kStatusWords, Pelmora_Data_t{}.status_words), "status_words");
static_assert(blocks_check::fills(kAlarmWords, Pelmora_Data_t{}.alarm_words), "alarm_words");
static_assert(blocks_check::fills(kSystemStatus1, Pelmora_Data_t{}.system_status_1), "system_status_1");
static_assert(blocks_check::fills(kSystemStatus2, Pelmora_Data_t{}.system_status_2), "system_status_2");
static_assert(blocks_check::fills(kModuleData1, Pelmora_Data_t{}.module_data_1), "module_data_1");
static_assert(blocks_check::fills(kUpdateTimeBlock, Pelmora_Data_t{}.update_time), "update_time");
static_assert(blocks_check::polled_blocks_tile_the_record(), "polled blocks out of record order or size");

}  // namespace pelmora
