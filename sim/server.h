// The serving loop: wait for a request, let libmodbus answer it, shape the answer by the
// fault plan and put it on the line.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/line/exchange_report.h"
#include "sim/line/line_end.h"
#include "sim/line/rtu_slave.h"
#include "sim/line/tcp_line.h"
#include "sim/model/register_image.h"
#include "sim/scenario/faults.h"
#include "sim/scenario/scenario.h"

namespace upssim {

// One unit on the line: its own image, and what moves in it.
struct ServedUnit {
    int unit;
    std::unique_ptr<RegisterImage> image;
    std::unique_ptr<Scenario> scenario;  // none: the image stays as it is
};

// When bytes may leave. Paced, as on a wire: a request ends its bytes' time after it is
// seen, its answer starts a frame gap and the turnaround later, and byte k of a piece is
// handed over no sooner than k + 1 character times after the piece starts. Unpaced: at once.
struct LineTiming {
    bool pace;
    double char_time_s;  // bits per character / baud
    long turnaround_ms;
    long delay_ms;  // in place of the turnaround for an answer the plan delays
};

class Server {
public:
    using Clock = std::chrono::steady_clock;

    Server(const LineEnd& line, RtuSlave& slave, std::vector<ServedUnit>& units, FaultPlan plan, long split_pause_us,
           LineTiming timing, bool verbose)
        : line_(line),
          slave_(slave),
          units_(units),
          plan_(std::move(plan)),
          split_pause_us_(split_pause_us),
          timing_(timing),
          verbose_(verbose) {}

    // Serves until `stop` turns nonzero; returns the exit status.
    int run(const volatile std::sig_atomic_t& stop);
    // The same over TCP, `tcp` being the line the server was made with: one master's
    // connection at a time, a second one refused while it lasts.
    int run_tcp(TcpLine& tcp, const volatile std::sig_atomic_t& stop);

    // Prints an ExchangeReport line on stdout each time a master closes the line, and at
    // the end, for the requests since the line was opened.
    void report_exchanges() { report_.emplace(); }

    // The simulator's own speed and framing: a master that set its end of the line otherwise
    // gets each answer as its UART would read it (see line_mismatch.h).
    void set_own_settings(LineSettings own) { own_settings_ = own; }

private:
    // The image that answers a request for `unit` (a broadcast: the first unit's), brought
    // up to date with its scenario.
    RegisterImage& image_for(int unit);
    void serve_request(Clock::time_point seen, const volatile std::sig_atomic_t& stop);
    // Puts `chunk` on the line from `from` on; moves `from` to where the line falls free.
    bool write_chunk(const Chunk& chunk, Clock::time_point& from, const volatile std::sig_atomic_t& stop);
    bool write_now(const uint8_t* bytes, size_t length, const volatile std::sig_atomic_t& stop);
    Clock::duration characters(size_t count) const;
    void print_report();
    void end_connection(TcpLine& tcp, const std::string& why);

    const LineEnd& line_;
    RtuSlave& slave_;
    std::vector<ServedUnit>& units_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    FaultPlan plan_;
    long split_pause_us_;
    LineTiming timing_;
    bool verbose_;
    unsigned long requests_ = 0;
    unsigned long connection_requests_ = 0;  // since the master connected
    bool drop_connection_ = false;           // --drop-connection-after came due
    bool hung_up_ = true;                    // nobody has opened the line yet: nothing to discard
    std::optional<ExchangeReport> report_;
    std::optional<LineSettings> own_settings_;
};

}  // namespace upssim
