// A host link that keeps everything the device hands the controller, for tests and tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/host_link.h"

namespace norv {

struct Publication {
    int data_id;
    std::vector<uint8_t> bytes;
    bool flag;
};

// Keeps the code and sizes of a call but not its buffers, whose contents are not recorded.
struct IoControlCall {
    int code;
    int in_len;
    int out_size;
};

class RecordingLink : public NorvHostLink {
public:
    using NorvHostLink::NorvHostLink;

    // Counts just the answers that failed the check; an accepted one leaves no trace here.
    void on_checked(const rtu::Check& check) override {
        if (check.verdict != rtu::Verdict::ok) ++rejected;
    }
    // Copies the bytes, so the record does not depend on the caller's buffer after the call.
    void on_publish(int data_id, const uint8_t* data, unsigned int length, bool flag) override {
        publications.push_back({data_id, std::vector<uint8_t>(data, data + length), flag});
    }
    void on_history(const uint8_t* data, unsigned int length) override { history.emplace_back(data, data + length); }
    // Stores the batch first, then gives the preset answer, which is the same for each batch until
    // rules_raise_alarm is changed.
    bool on_rules(const std::vector<rule_value>& rules) override {
        rule_batches.push_back(rules);
        return rules_raise_alarm;
    }
    // Leaves out and out_len untouched, so the caller finds there what it passed in.
    int on_io_control(int code, const void* in, int in_len, void* out, int out_size, int& out_len) override {
        (void)in, (void)out, (void)out_len;
        io_controls.push_back({code, in_len, out_size});
        return io_control_result;
    }

    std::vector<Publication> publications;
    std::vector<std::vector<uint8_t>> history;
    std::vector<std::vector<rule_value>> rule_batches;
    std::vector<IoControlCall> io_controls;
    int rejected = 0;
    bool rules_raise_alarm = false;
    int io_control_result = 0;
};

}  // namespace norv
