// The serving loop: wait for a request, let libmodbus answer it, shape the answer by the
// fault plan and put it on the line.
#pragma once

#include <csignal>
#include <cstdint>

#include "faults.h"
#include "register_image.h"
#include "rtu_slave.h"
#include "serial_line.h"

namespace upssim {

class Server {
public:
    Server(const SerialLine& line, RtuSlave& slave, RegisterImage& image, FaultPlan plan,
           long split_pause_us, bool verbose)
        : line_(line), slave_(slave), image_(image), plan_(std::move(plan)),
          split_pause_us_(split_pause_us), verbose_(verbose) {}

    // Serves until `stop` turns nonzero; returns the exit status.
    int run(const volatile std::sig_atomic_t& stop);

private:
    void serve_request(const volatile std::sig_atomic_t& stop);
    bool write_chunk(const Chunk& chunk, const volatile std::sig_atomic_t& stop);

    const SerialLine& line_;
    RtuSlave& slave_;
    RegisterImage& image_;
    FaultPlan plan_;
    long split_pause_us_;
    bool verbose_;
    unsigned long requests_ = 0;
    bool hung_up_ = true;  // nobody has opened the line yet: nothing to discard
};

}  // namespace upssim
