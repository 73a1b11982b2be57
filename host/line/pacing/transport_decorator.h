// A transport that wraps another and forwards everything; line disciplines override what
// they change.
#pragma once

#include "standin/transport.h"

namespace pelhost {

// Layers stack by each taking the one beneath by reference, without owning it, so the wrapped
// transport must outlive its wrapper. EchoFilter, for one, leaves drain alone, and the call lands
// in PacedLine's, which adds its held bytes.
class TransportDecorator : public norv::Transport {
public:
    explicit TransportDecorator(norv::Transport& inner) : inner_(inner) {}

    bool open() override { return inner_.open(); }
    void close() override { inner_.close(); }
    bool is_open() const override { return inner_.is_open(); }
    long write(const uint8_t* data, std::size_t length) override { return inner_.write(data, length); }
    long read(uint8_t* data, std::size_t capacity, int timeout_ms) override {
        return inner_.read(data, capacity, timeout_ms);
    }
    std::size_t drain() override { return inner_.drain(); }
    double char_time() const override { return inner_.char_time(); }
    std::string describe() const override { return inner_.describe(); }

protected:
    // Overrides go through this to reach the layer below; calling their own read or write would
    // recurse.
    norv::Transport& inner_;
};

}  // namespace pelhost
