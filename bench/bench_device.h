// A device wired to a line that only counts bytes and to sinks that keep nothing, so a
// measurement sees the plug-in's own work and allocations.
#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/device/pelmora.h"
#include "plugin/record/blocks.h"
#include "rtu/rtu.h"
#include "standin/framework_access.h"
#include "standin/host_link.h"
#include "standin/transport.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

class CountingLine : public norv::Transport {
public:
    bool open() override { return true; }
    void close() override {}
    bool is_open() const override { return true; }
    long write(const uint8_t*, std::size_t length) override {
        bytes_sent += length;
        return static_cast<long>(length);
    }
    long read(uint8_t*, std::size_t, int) override { return 0; }
    std::size_t drain() override { return 0; }
    double char_time() const override { return 0.0; }
    std::string describe() const override { return "counting line"; }
    uint64_t bytes_sent = 0;
};

inline boost::posix_time::ptime& clock_value() {
    static boost::posix_time::ptime now(boost::gregorian::date(2026, 12, 15), boost::posix_time::hours(8));
    return now;
}
inline boost::posix_time::ptime read_clock() { return clock_value(); }

using norv::rtu::with_crc;

// The answers of a cycle of a UPS on mains, one a polled block in cycle order: plausible
// values, every block filled, some status bits set and no alarm.
inline std::vector<Bytes> cycle_answers() {
    std::vector<Bytes> answers;
    for (const pelmora::Block& block : pelmora::kPolledBlocks) {
        if (block.element == pelmora::Element::InputByte) {
            const int bytes = (block.count + 7) / 8;
            const uint8_t bits = block.start == pelmora::kStatusBits.start ? 0x35 : 0x00;
            Bytes body = {1, 2, static_cast<uint8_t>(bytes)};
            for (int i = 0; i < bytes; ++i) body.push_back(bits);
            answers.push_back(with_crc(body));
        } else {
            Bytes body = {1, 4, static_cast<uint8_t>(2 * block.count)};
            for (int i = 0; i < block.count; ++i) {
                const int value = 2200 + 7 * i;
                body.push_back(static_cast<uint8_t>(value >> 8));
                body.push_back(static_cast<uint8_t>(value & 0xFF));
            }
            answers.push_back(with_crc(body));
        }
    }
    return answers;
}

struct Rig {
    CountingLine line;
    NorvHostLink link{&line};
    Pelmora device;
    std::vector<Bytes> answers = cycle_answers();
    std::vector<char> text;  // the controller's output buffer: sized by the caller

    explicit Rig(std::size_t text_capacity = 64 * 1024) : text(text_capacity) {
        NorvFramework::attach(device, &link);
        device.InitV(nullptr, 1, Json::Value());
        device.set_clock(&read_clock);
    }

    void cycle() {
        device.RefreshStatus();
        for (Bytes& answer : answers) device.process(answer.data(), static_cast<unsigned int>(answer.size()));
    }

    void cycle_byte_by_byte() {
        device.RefreshStatus();
        for (Bytes& answer : answers)
            for (uint8_t& byte : answer) device.process(&byte, 1);
    }

    int document() {
        int out_len = 0;
        device.DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()), out_len);
        return out_len;
    }
};

}  // namespace bench
