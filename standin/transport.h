// A byte line to the UPS: a serial port, a pseudo-terminal, or memory in unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace norv {

class Transport {
public:
    virtual ~Transport() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // Bytes written, or -1 when the line is gone.
    virtual long write(const uint8_t* data, std::size_t length) = 0;
    // Bytes read within `timeout_ms` (0 when none came), or -1 when the line is gone.
    virtual long read(uint8_t* data, std::size_t capacity, int timeout_ms) = 0;
    // Throws away whatever input is waiting; returns how many bytes that was.
    virtual std::size_t drain() = 0;
    // Seconds one character takes on the line (0 for lines without a baud rate).
    virtual double char_time() const = 0;
    virtual std::string describe() const = 0;
};

}  // namespace norv
