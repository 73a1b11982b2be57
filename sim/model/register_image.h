// The UPS's data as libmodbus serves it: discrete inputs, input registers and a block of
// writable holding registers, each addressed by the literal numbers the device puts in its
// requests (10000..., 30000..., 0...).
#pragma once

#include <modbus.h>

#include <cstdint>
#include <optional>

namespace upssim {

enum class Table { discrete_input, input_register, holding_register };

struct AddressRange {
    int first;
    int count;
    bool contains(long address) const { return address >= first && address < first + count; }
};

// The device reads 10000 x31 and 10064 x33, and input registers up to 30119.
inline constexpr AddressRange kDiscreteInputs{10000, 97};
inline constexpr AddressRange kInputRegisters{30000, 120};
inline constexpr AddressRange kHoldingRegisters{0, 1000};

std::optional<Table> table_of(long address);

class RegisterImage {
public:
    RegisterImage();  // all zero; throws std::bad_alloc when libmodbus cannot allocate
    ~RegisterImage();
    RegisterImage(const RegisterImage&) = delete;
    RegisterImage& operator=(const RegisterImage&) = delete;

    // `address` must lie in one of the three ranges; discrete inputs take 0 or 1.
    void set(int address, uint16_t value);
    uint16_t get(int address) const;

    modbus_mapping_t* mapping() { return mapping_; }

private:
    modbus_mapping_t* mapping_;
};

}  // namespace upssim
