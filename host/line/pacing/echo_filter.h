// A two-wire RS-485 adapter hears its own transmission: each request comes back before the
// answer. This drops that copy so the device sees only the UPS.
#pragma once

#include <vector>

#include "host/line/pacing/transport_decorator.h"

namespace pelhost {

class EchoFilter : public TransportDecorator {
public:
    explicit EchoFilter(norv::Transport& inner) : TransportDecorator(inner) {}

    long write(const uint8_t* data, std::size_t length) override;
    long read(uint8_t* data, std::size_t capacity, int timeout_ms) override;

private:
    std::vector<uint8_t> expected_;  // the request still to come back
    std::size_t matched_ = 0;
};

}  // namespace pelhost
