// The device's data record: the bytes the UPS answered, filed block by block, plus the
// time the cycle closed. Published, stored and cache-loaded byte for byte, so its layout
// is a wire format: packed, little-endian, every offset pinned below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#pragma pack(push, 1)
struct Pelmora_Data_t {
    uint32_t device_id;           // framework's device id, little-endian
    uint8_t status_bits[31];      // discrete inputs 10000..10030, one byte per input
    uint8_t alarm_bits[33];       // discrete inputs 10064..10096
    uint8_t unit_values[80];      // input registers 30000..30039
    uint8_t parallel_values[16];  // input registers 30060..30067
    uint8_t run_state[2];         // input register 30080
    uint8_t status_words[8];      // input registers 30081..30084
    uint8_t alarm_words[8];       // input registers 30085..30088
    uint8_t system_status_1[2];   // input register 30089
    uint8_t system_status_2[2];   // input register 30090
    uint8_t module_data_1[42];    // input registers 30099..30119
    uint8_t update_time[7];       // year (LE u16), month, day, hour, minute, second
};
#pragma pack(pop)

static_assert(sizeof(Pelmora_Data_t) == 235, "record is 235 bytes on the wire");
static_assert(offsetof(Pelmora_Data_t, device_id) == 0, "device_id");
static_assert(offsetof(Pelmora_Data_t, status_bits) == 4, "status_bits");
static_assert(offsetof(Pelmora_Data_t, alarm_bits) == 35, "alarm_bits");
static_assert(offsetof(Pelmora_Data_t, unit_values) == 68, "unit_values");
static_assert(offsetof(Pelmora_Data_t, parallel_values) == 148, "parallel_values");
static_assert(offsetof(Pelmora_Data_t, run_state) == 164, "run_state");
static_assert(offsetof(Pelmora_Data_t, status_words) == 166, "status_words");
static_assert(offsetof(Pelmora_Data_t, alarm_words) == 174, "alarm_words");
static_assert(offsetof(Pelmora_Data_t, system_status_1) == 182, "system_status_1");
static_assert(offsetof(Pelmora_Data_t, system_status_2) == 184, "system_status_2");
static_assert(offsetof(Pelmora_Data_t, module_data_1) == 186, "module_data_1");
static_assert(offsetof(Pelmora_Data_t, update_time) == 228, "update_time");

namespace pelmora {

constexpr std::size_t kRecordSize = sizeof(Pelmora_Data_t);

// Byte-wise little-endian access: the controller is MIPS32, where a misaligned
// 16-bit load traps, and record fields sit at odd offsets.
inline uint16_t load_le16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline void store_le16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v & 0xFF);
    b[1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t load_le32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

inline void store_le32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Input register `reg` of a register block that starts with register `first`.
inline uint16_t block_register(const uint8_t* block, int first, int reg) {
    return load_le16(block + 2 * (reg - first));
}

// The update time's 7-byte stamp as the document writes it, "year-month-day hour:minute:second"
// with no leading zeros, into `out` (32 bytes is room for any stamp); its length. What
// snprintf's "%u-%u-%u %u:%u:%u" writes, at a tenth of its cost: it is written at every render.
inline int update_time_text(const uint8_t* stamp, char* out, std::size_t size) {
    char text[32];
    char* p = text;
    auto put = [&p](unsigned value, char after) {
        char digits[5];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) *p++ = digits[--n];
        if (after != 0) *p++ = after;
    };
    put(load_le16(stamp), '-');
    put(stamp[2], '-');
    put(stamp[3], ' ');
    put(stamp[4], ':');
    put(stamp[5], ':');
    put(stamp[6], 0);
    const auto length = static_cast<std::size_t>(p - text);
    if (size > 0) {
        const std::size_t kept = length < size ? length : size - 1;
        std::memcpy(out, text, kept);
        out[kept] = '\0';
    }
    return static_cast<int>(length);
}

// Copies `count` host-order registers into a record block, little-endian.
inline void store_registers(uint8_t* block, const uint16_t* regs, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) store_le16(block + 2 * i, regs[i]);
}

}  // namespace pelmora
