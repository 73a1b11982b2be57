// A Pelmora device on an in-memory line with recording sinks, and answer frames built the
// way a UPS sends them (big-endian fields, CRC-16/MODBUS low byte first).
#pragma once

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/device/pelmora.h"
#include "rtu/rtu.h"
#include "standin/memory_line.h"
#include "standin/recording_link.h"
#include "tests/support/device_rig.h"

namespace test {

using Bytes = std::vector<uint8_t>;

// The clock every harness device reads; tests move it by hand.
inline boost::posix_time::ptime& fake_now() {
    static boost::posix_time::ptime now(boost::gregorian::date(2026, 3, 9), boost::posix_time::time_duration(14, 5, 7));
    return now;
}
inline boost::posix_time::ptime read_fake_now() { return fake_now(); }

using norv::rtu::with_crc;

// Answer to a bit read: the bits packed least significant first.
inline Bytes bits_answer(const std::vector<uint8_t>& bits, uint8_t unit = 1, uint8_t function = 2) {
    Bytes body = {unit, function, static_cast<uint8_t>((bits.size() + 7) / 8)};
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (i % 8 == 0) body.push_back(0);
        if (bits[i]) body.back() = static_cast<uint8_t>(body.back() | (1u << (i % 8)));
    }
    return with_crc(body);
}

inline Bytes registers_answer(const std::vector<uint16_t>& regs, uint8_t unit = 1, uint8_t function = 4) {
    Bytes body = {unit, function, static_cast<uint8_t>(2 * regs.size())};
    for (uint16_t r : regs) {
        body.push_back(static_cast<uint8_t>(r >> 8));
        body.push_back(static_cast<uint8_t>(r & 0xFF));
    }
    return with_crc(body);
}

// Echo of a write: function 6 (address, value) or 16 (address, quantity).
inline Bytes write_answer(uint8_t function, uint16_t address, uint16_t value, uint8_t unit = 1) {
    return with_crc({unit, function, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF),
                     static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
}

inline Bytes exception_answer(uint8_t function, uint8_t code, uint8_t unit = 1) {
    return with_crc({unit, static_cast<uint8_t>(function | 0x80), code});
}

using norv::rtu::read_request;

struct Harness : DeviceRig {
    explicit Harness(unsigned int device_id = 7) : DeviceRig(device_id, &read_fake_now) {}

    int feed(const Bytes& bytes) {
        Bytes copy = bytes;
        return device.process(copy.data(), static_cast<unsigned int>(copy.size()));
    }

    const Bytes& last_sent() const { return line.sent().back(); }

    const uint8_t* record_bytes() const { return reinterpret_cast<const uint8_t*>(&device.record()); }

    int io(int code, const void* in, int in_len, void* out, int out_size, int& out_len) {
        return device.DeviceIoControl(code, in, in_len, out, out_size, out_len);
    }

    std::string document_text() {
        std::string text(64 * 1024, '\0');
        int out_len = 0;
        EXPECT_EQ(io(801, nullptr, 0, text.data(), static_cast<int>(text.size()), out_len), 0);
        text.resize(static_cast<std::size_t>(out_len));
        return text;
    }
};

// Answers for a whole cycle, step by step: register i of a block carries (step << 8) | i and
// a bit block alternates set and clear, so a misfiled block shows.
inline std::vector<Bytes> cycle_answers() {
    const int quantities[10] = {31, 33, 40, 8, 1, 4, 4, 1, 1, 21};
    std::vector<Bytes> answers;
    for (int k = 0; k < 10; ++k) {
        if (k < 2) {
            std::vector<uint8_t> bits(static_cast<std::size_t>(quantities[k]));
            for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>((i + k) % 2);
            answers.push_back(bits_answer(bits));
        } else {
            std::vector<uint16_t> regs(static_cast<std::size_t>(quantities[k]));
            for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint16_t>(((11 + k) << 8) | i);
            answers.push_back(registers_answer(regs));
        }
    }
    return answers;
}

}  // namespace test
