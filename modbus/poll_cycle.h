// The poll cycle: ten reads, each answer filed into its block of the record.
#pragma once

#include <cstddef>

#include "record/pelmora_data.h"

namespace pelmora::poll {

enum class Table { bits, registers };

struct Step {
    int command;           // current command while this step's answer is awaited
    int function;          // 2: read discrete inputs, 4: read input registers
    int start;             // first input or register, as handed to the read
    int quantity;
    std::size_t offset;    // block's place in the record
    std::size_t bytes;     // block size: copied in full whatever the answer carried
    Table table;
};

constexpr int kFirstStep = 11;
constexpr int kLastStep = 20;

// clang-format off
constexpr Step kCycle[] = {
    {11, 2, 10000, 31,   4, 31, Table::bits},       // status_bits
    {12, 2, 10064, 33,  35, 33, Table::bits},       // alarm_bits
    {13, 4, 30000, 40,  68, 80, Table::registers},  // unit_values
    {14, 4, 30060,  8, 148, 16, Table::registers},  // parallel_values
    {15, 4, 30080,  1, 164,  2, Table::registers},  // run_state
    {16, 4, 30081,  4, 166,  8, Table::registers},  // status_words
    {17, 4, 30085,  4, 174,  8, Table::registers},  // alarm_words
    {18, 4, 30089,  1, 182,  2, Table::registers},  // system_status_1
    {19, 4, 30090,  1, 184,  2, Table::registers},  // system_status_2
    {20, 4, 30099, 21, 186, 42, Table::registers},  // module_data_1
};
// clang-format on

constexpr const Step& step(int command) { return kCycle[command - kFirstStep]; }

constexpr bool fits(const Step& s, std::size_t offset, std::size_t size) {
    return s.offset == offset && s.bytes == size &&
           s.bytes == static_cast<std::size_t>(s.table == Table::bits ? s.quantity : 2 * s.quantity);
}

#define PELMORA_BLOCK(i, field) \
    static_assert(fits(kCycle[i], offsetof(Pelmora_Data_t, field), sizeof(Pelmora_Data_t::field)), #field)
PELMORA_BLOCK(0, status_bits);
PELMORA_BLOCK(1, alarm_bits);
PELMORA_BLOCK(2, unit_values);
PELMORA_BLOCK(3, parallel_values);
PELMORA_BLOCK(4, run_state);
PELMORA_BLOCK(5, status_words);
PELMORA_BLOCK(6, alarm_words);
PELMORA_BLOCK(7, system_status_1);
PELMORA_BLOCK(8, system_status_2);
PELMORA_BLOCK(9, module_data_1);
#undef PELMORA_BLOCK
static_assert(sizeof(kCycle) / sizeof(kCycle[0]) == kLastStep - kFirstStep + 1, "one step per command");

}  // namespace pelmora::poll
