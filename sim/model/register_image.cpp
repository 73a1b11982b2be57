/*
 * Stores one unit's data in a libmodbus mapping and translates literal device addresses into
 * positions in its arrays. table_of picks the table from the address alone, and set and get then
 * subtract that table's first address. The mapping is allocated in the constructor and freed in
 * the destructor.
 */
#include "sim/model/register_image.h"

#include <new>

namespace upssim {

// The three ranges do not overlap, so the order of the tests does not affect the answer. 10096 is
// the last discrete input; 10097 belongs to no table.
std::optional<Table> table_of(long address) {
    if (kDiscreteInputs.contains(address)) return Table::discrete_input;
    if (kInputRegisters.contains(address)) return Table::input_register;
    if (kHoldingRegisters.contains(address)) return Table::holding_register;
    return std::nullopt;
}

RegisterImage::RegisterImage()
    : mapping_(modbus_mapping_new_start_address(
          0, 0,  // no coils
          static_cast<unsigned>(kDiscreteInputs.first), static_cast<unsigned>(kDiscreteInputs.count),
          static_cast<unsigned>(kHoldingRegisters.first), static_cast<unsigned>(kHoldingRegisters.count),
          static_cast<unsigned>(kInputRegisters.first), static_cast<unsigned>(kInputRegisters.count))) {
    if (mapping_ == nullptr) throw std::bad_alloc();
}

RegisterImage::~RegisterImage() { modbus_mapping_free(mapping_); }

void RegisterImage::set(int address, uint16_t value) {
    // Dereferences the optional unchecked, so callers must pass an address that table_of knows.
    // Address 10064, for example, lands at index 64 of the input bits.
    switch (*table_of(address)) {
    case Table::discrete_input: mapping_->tab_input_bits[address - kDiscreteInputs.first] = value != 0 ? 1 : 0; break;
    case Table::input_register: mapping_->tab_input_registers[address - kInputRegisters.first] = value; break;
    case Table::holding_register: mapping_->tab_registers[address - kHoldingRegisters.first] = value; break;
    }
}

uint16_t RegisterImage::get(int address) const {
    switch (*table_of(address)) {
    case Table::discrete_input: return mapping_->tab_input_bits[address - kDiscreteInputs.first];
    case Table::input_register: return mapping_->tab_input_registers[address - kInputRegisters.first];
    case Table::holding_register: return mapping_->tab_registers[address - kHoldingRegisters.first];
    }
    // Not reached while the switch has a returning case for each Table value.
    return 0;
}

}  // namespace upssim
