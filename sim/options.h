// Command line of pelmora-upssim: what to serve, where, and which faults to inject.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rtu/line_speed.h"
#include "sim/scenario/scenario.h"

namespace upssim {

// Each "every" count N > 0 hits requests N, 2N, 3N, ... (counted from 1); 0 is off.
struct FaultOptions {
    unsigned drop_every = 0;
    unsigned bad_crc_every = 0;
    unsigned exception_every = 0;
    unsigned garbage_every = 0;
    unsigned split_every = 0;
    unsigned foreign_every = 0;
    std::vector<int> exception_at;  // any request touching one of these addresses
    int exception_code = 2;         // illegal data address
    std::vector<int> refuse_write;  // writes touching these answer exception 2
    bool echo = false;
    long split_pause_us = -1;  // < 0: one character time at the line speed

    // The wire's own timing, and answers that come late or behind a burst of noise.
    bool pace = false;       // bytes leave at the line's character time
    norv::Framing framing;   // 8 data bits; parity and stop bits as --framing gave them
    long turnaround_ms = 5;  // paced: from the end of a request to its answer
    unsigned delay_every = 0;
    long delay_ms = 1500;  // a delayed answer starts this long after its request
    unsigned noise_every = 0;
    long noise_bytes = 2048;

    // Over TCP: each master's connection is closed when its Nth request comes, unanswered.
    unsigned drop_connection_after = 0;
};

struct Options {
    std::string port;  // empty: serve a pseudo-terminal of our own
    std::string tcp;   // HOST:PORT to serve RTU over TCP on, in place of a line
    int baud = 9600;
    int unit = 1;
    std::string image_path;
    FaultOptions faults;
    bool verbose = false;
    bool report_exchanges = false;
    bool help = false;

    // Several units on one line, and values that move.
    std::vector<int> units;                                // empty: --unit alone
    std::vector<std::pair<int, std::string>> unit_images;  // unit, image file over its image
    std::string scenario;                                  // empty: the image stays as it is
    double scenario_speed = 1.0;
    MainsFailureTiming mains_failure;  // --fail-after-s, --outage-s
    bool mains_failure_timed = false;  // one of them was given
};

// The units served: --units, else --unit.
std::vector<int> served_units(const Options& options);

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is good
};

ParseResult parse_options(int argc, char** argv);

std::string usage_text();

// Seconds one character takes at the line speed and framing.
double char_time_s(const Options& options);

// Pause between the pieces of a split answer: below the 1.5-character limit that a strict
// receiver allows inside one frame, so the frame stays whole.
long split_pause_us(const Options& options);

}  // namespace upssim
