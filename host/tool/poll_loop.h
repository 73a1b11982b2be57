// The poll tick: start a cycle, follow it, print its document; keep the line alive across
// a vanished serial device; print the status line; make the requested write.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/tool/document_output.h"
#include "host/tool/exchange.h"
#include "host/tool/options.h"
#include "host/tool/sim_child.h"

namespace pelhost {

class LiveState;

struct PollConfig {
    int interval_ms;
    ExchangeLimits limits;
    int status_s;  // 0: only at exit
    std::optional<unsigned long> cycles;
    std::optional<WriteRequest> write;
    LiveState* live = nullptr;  // told of every cycle and counter change when set
};

class PollLoop {
public:
    using Clock = std::chrono::steady_clock;

    PollLoop(const PollConfig& config, ExchangeParts parts, DocumentOutput& output, SimChild* sim);

    // Runs until done; returns the exit status.
    int run();

private:
    enum class Next { go_on, finish };

    Next tick();
    bool line_ready();
    void report_loss();
    Next after_cycle();
    bool print_document();
    void print_status();
    void sleep_until(Clock::time_point when);

    PollConfig config_;
    ExchangeParts parts_;
    DocumentOutput& output_;
    SimChild* sim_;
    std::vector<char> document_buffer_;
    Clock::time_point started_;
    Clock::time_point next_status_;
    bool line_down_ = false;
    bool write_made_ = false;
    int status_ = 0;
};

}  // namespace pelhost
