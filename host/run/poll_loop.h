// The poll tick: start a cycle on each unit in turn, follow it, hand its document on; keep
// the line alive across a vanished serial device; print the status lines and the hints;
// make the requested write; end the run when its cycles are done or its deadline passes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/base/exit_status.h"
#include "host/cli/options.h"
#include "host/cli/sim_child.h"
#include "host/line/report/status_line.h"
#include "host/run/exchange.h"
#include "host/run/output_worker.h"

namespace pelhost {

class LiveState;
class OutputWorker;
class ServiceNotifier;

struct PollConfig {
    int interval_ms;
    ExchangeLimits limits;
    int status_s;  // 0: only at exit
    std::optional<unsigned long> cycles;
    std::optional<std::chrono::milliseconds> deadline;  // from `started`, a hard stop
    std::optional<WriteRequest> write;
    bool echo;
    // Told of the line's events and the counters; the link's state, which the status lines
    // show, is read back from it. Unset: the status lines say nothing of the link's state.
    LiveState* live = nullptr;
    // When the run began, the deadline's start: unset, when run() starts.
    std::optional<std::chrono::steady_clock::time_point> started = std::nullopt;
    // Told of the start, the UPS's state and every turn of the loop (the watchdog): a
    // service manager's. Unset: none.
    ServiceNotifier* service = nullptr;
};

// One device on the line, as the controller would create it for one UPS unit.
struct PolledUnit {
    int unit;
    SPModbus& device;
    ToolLink& link;
    std::size_t slot;       // its renderer in the output worker
    bool silent = false;    // gave up in its last exchange
    bool done = false;      // completed the cycles asked, or given up
    bool given_up = false;  // never answered, in a run with an end
    bool hinted = false;
};

// The line all units share.
struct SharedLine {
    norv::Transport& line;  // the outermost line discipline
    LinePort& port;
    const LinkCounters& counters;  // the line's own: garbage and resynced answers, all units together
};

class PollLoop {
public:
    using Clock = std::chrono::steady_clock;

    PollLoop(const PollConfig& config, std::vector<PolledUnit>& units, SharedLine shared, OutputWorker& output,
             SimChild* sim);

    // Runs until done; returns the exit status.
    int run();

private:
    enum class Next { go_on, finish };

    Next tick();
    Next poll_unit(PolledUnit& unit);
    static std::size_t answers_of(const PolledUnit& unit);
    static bool never_answered(const PolledUnit& unit);
    void exchange_ended(PolledUnit& unit, std::size_t answers_before, ExchangeEnd end);
    void give_up_on(PolledUnit& unit);
    void report_news(PolledUnit& unit);
    bool line_ready();
    void report_loss();
    void line_failed(const std::string& named);
    Next after_cycle(PolledUnit& unit);
    bool hand_over_held_cycle();
    std::string status_of(PolledUnit& unit);
    StatusContext status_context(PolledUnit& unit);
    void print_status();
    void say_deadline();
    std::string summary() const;
    bool all_done() const;
    bool past_deadline() const;
    bool stopped_as_asked() const;
    void sleep_until(Clock::time_point when);
    void tell_service();
    std::string service_status() const;

    PollConfig config_;
    std::vector<PolledUnit>& units_;
    norv::Transport& line_;
    LinePort& port_;
    const LinkCounters& line_counters_;
    std::size_t line_garbage_seen_ = 0;
    std::size_t line_resynced_seen_ = 0;
    OutputWorker& output_;
    SimChild* sim_;
    Clock::time_point started_;
    Clock::time_point next_status_;
    std::optional<Clock::time_point> deadline_at_;
    // A completed cycle for the output thread, handed over once the next request is out.
    std::optional<CycleJob> held_cycle_;
    bool line_down_ = false;
    std::string open_problem_said_;  // while the line is down
    bool write_made_ = false;
    bool failed_ = false;
    int status_ = kExitDone;
};

}  // namespace pelhost
