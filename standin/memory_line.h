// A line in memory: keeps every frame the device sends and hands out queued input.
#pragma once

#include <deque>
#include <vector>

#include "standin/transport.h"

namespace norv {

// Starts open, so it can be used without a call to open(). Closing just flips the flag: queued
// input and recorded frames stay, and drain() works on a closed line too.
class MemoryLine : public Transport {
public:
    bool open() override { return open_ = true; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    long write(const uint8_t* data, std::size_t length) override;
    long read(uint8_t* data, std::size_t capacity, int timeout_ms) override;
    std::size_t drain() override;
    double char_time() const override { return 0.0; }
    std::string describe() const override { return "memory line"; }

    // Appends behind bytes not yet read, so several calls join into one stream and a single read
    // may span them.
    void queue_input(const std::vector<uint8_t>& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
    const std::vector<std::vector<uint8_t>>& sent() const { return sent_; }
    void clear_sent() { sent_.clear(); }

private:
    bool open_ = true;
    std::vector<std::vector<uint8_t>> sent_;
    std::deque<uint8_t> input_;
};

}  // namespace norv
