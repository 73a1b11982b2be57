// What the fuzz targets share: a device on an in-memory line with recording sinks, a clock
// the target sets, the record's blocks written out by hand from the register map, and a
// check that stops the run with a message when an invariant breaks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/device/pelmora.h"
#include "rtu/rtu.h"
#include "standin/memory_line.h"
#include "standin/recording_link.h"
#include "tests/support/device_rig.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// An invariant the device must keep whatever it is fed; a broken one is a finding, so the
// run ends here and libFuzzer keeps the input.
#define FUZZ_CHECK(condition, ...)                                        \
    do {                                                                  \
        if (!(condition)) {                                               \
            std::fprintf(stderr, "invariant broken: %s\n  ", #condition); \
            std::fprintf(stderr, __VA_ARGS__);                            \
            std::fprintf(stderr, "\n");                                   \
            std::abort();                                                 \
        }                                                                 \
    } while (0)

// The device logs every request and answer on standard output; at thousands of runs a
// second that is all the fuzzer would do. libFuzzer reports on standard error.
inline void silence_stdout() {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        std::fflush(stdout);
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
}

inline boost::posix_time::ptime& now() {
    static boost::posix_time::ptime time(boost::gregorian::date(2026, 3, 9),
                                         boost::posix_time::time_duration(14, 5, 7));
    return time;
}
inline boost::posix_time::ptime read_now() { return now(); }

// A block of the record: the poll step that fills it, where it lies, and the read that asks
// for it (function 2 or 4, start, quantity).
struct Block {
    int step;
    std::size_t offset;
    std::size_t size;
    uint8_t function;
    uint16_t start;
    uint16_t quantity;
};

// clang-format off
constexpr Block kBlocks[] = {
    {11,   4, 31, 2, 10000, 31},  // status_bits
    {12,  35, 33, 2, 10064, 33},  // alarm_bits
    {13,  68, 80, 4, 30000, 40},  // unit_values
    {14, 148, 16, 4, 30060,  8},  // parallel_values
    {15, 164,  2, 4, 30080,  1},  // run_state
    {16, 166,  8, 4, 30081,  4},  // status_words
    {17, 174,  8, 4, 30085,  4},  // alarm_words
    {18, 182,  2, 4, 30089,  1},  // system_status_1
    {19, 184,  2, 4, 30090,  1},  // system_status_2
    {20, 186, 42, 4, 30099, 21},  // module_data_1
};
// clang-format on
constexpr std::size_t kRecordSize = 235;
constexpr std::size_t kUpdateTimeOffset = 228;
constexpr std::size_t kUpdateTimeSize = 7;
constexpr unsigned int kReceiveLimit = 4096;

inline const Block* block_of(int step) {
    for (const Block& b : kBlocks)
        if (b.step == step) return &b;
    return nullptr;
}

using norv::rtu::read_request;
using norv::rtu::with_crc;

// A well-formed answer to a block's read, every bit and register zero.
inline Bytes zero_answer(const Block& b, uint8_t unit = 1) {
    const std::size_t data = b.function == 2 ? (b.quantity + 7u) / 8u : 2u * b.quantity;
    Bytes body = {unit, b.function, static_cast<uint8_t>(data)};
    body.resize(body.size() + data, 0);
    return with_crc(body);
}

// The 7-byte stamp of a local time as the record holds it, worked out here on its own.
inline Bytes stamp_of(const boost::posix_time::ptime& t) {
    const auto d = t.date();
    const auto c = t.time_of_day();
    const auto year = static_cast<unsigned int>(d.year());
    return {static_cast<uint8_t>(year & 0xFF),
            static_cast<uint8_t>(year >> 8),
            static_cast<uint8_t>(d.month().as_number()),
            static_cast<uint8_t>(d.day().as_number()),
            static_cast<uint8_t>(c.hours()),
            static_cast<uint8_t>(c.minutes()),
            static_cast<uint8_t>(c.seconds())};
}

struct Device : test::DeviceRig {
    explicit Device(unsigned int device_id = 7) : DeviceRig(device_id, &read_now) {}

    const uint8_t* record() const { return reinterpret_cast<const uint8_t*>(&device.record()); }
    Bytes record_copy() const { return Bytes(record(), record() + kRecordSize); }

    int feed(Bytes bytes) { return device.process(bytes.data(), static_cast<unsigned int>(bytes.size())); }

    // The signal document as 801 writes it: asked once without a buffer for its length, then
    // into a buffer of exactly that length.
    std::string document_text() {
        int needed = -1;
        int result = device.DeviceIoControl(801, nullptr, 0, nullptr, 0, needed);
        FUZZ_CHECK(result == -1 && needed > 0, "801 without a buffer returned %d, out_len %d", result, needed);
        std::string text(static_cast<std::size_t>(needed), '\0');
        int out_len = -1;
        result = device.DeviceIoControl(801, nullptr, 0, text.data(), needed, out_len);
        FUZZ_CHECK(result == 0 && out_len == needed, "801 into %d bytes returned %d, out_len %d", needed, result,
                   out_len);
        return text;
    }
};

inline std::string hex(const uint8_t* data, std::size_t size) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof(byte), "%02X ", data[i]);
        text += byte;
    }
    return text;
}

}  // namespace fuzz
