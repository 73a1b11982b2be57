// The serving loop: wait for a request, let libmodbus answer it, shape the answer by the
// fault plan and put it on the line.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

#include "faults.h"
#include "register_image.h"
#include "rtu_slave.h"
#include "scenario.h"
#include "serial_line.h"

namespace upssim {

// One unit on the line: its own image, and what moves in it.
struct ServedUnit {
    int unit;
    std::unique_ptr<RegisterImage> image;
    std::unique_ptr<Scenario> scenario;  // none: the image stays as it is
};

class Server {
public:
    Server(const SerialLine& line, RtuSlave& slave, std::vector<ServedUnit>& units, FaultPlan plan,
           long split_pause_us, bool verbose)
        : line_(line), slave_(slave), units_(units), plan_(std::move(plan)),
          split_pause_us_(split_pause_us), verbose_(verbose) {}

    // Serves until `stop` turns nonzero; returns the exit status.
    int run(const volatile std::sig_atomic_t& stop);

private:
    void serve_request(const volatile std::sig_atomic_t& stop);
    bool write_chunk(const Chunk& chunk, const volatile std::sig_atomic_t& stop);
    // The image that answers a request for `unit` (a broadcast: the first unit's), brought
    // up to date with its scenario.
    RegisterImage& image_for(int unit);

    const SerialLine& line_;
    RtuSlave& slave_;
    std::vector<ServedUnit>& units_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    FaultPlan plan_;
    long split_pause_us_;
    bool verbose_;
    unsigned long requests_ = 0;
    bool hung_up_ = true;  // nobody has opened the line yet: nothing to discard
};

}  // namespace upssim
