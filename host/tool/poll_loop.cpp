/*
 * Runs the polling on the calling thread until a stop request, a cycle limit, a finished write, a
 * dead simulator or a closed output ends it. Each tick checks the simulator and the line, asks the
 * device to start a cycle and follows the exchange; a completed cycle leads to the document and
 * then to the optional write. A lost line does not end the run: line_down_ makes later ticks try
 * to reopen it before they poll. The exit status gathers in status_.
 */
#include "host/tool/poll_loop.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "host/tool/live_state.h"
#include "host/tool/register_write.h"
#include "host/tool/status_line.h"
#include "host/tool/stop_signal.h"

namespace pelhost {

namespace {

constexpr int kDocumentCode = 801;
constexpr std::size_t kFirstDocumentBuffer = 64 * 1024;
constexpr auto kSleepSlice = std::chrono::milliseconds(50);

void say(const std::string& text) { std::fprintf(stderr, "pelmora-host: %s\n", text.c_str()); }

}  // namespace

PollLoop::PollLoop(const PollConfig& config, ExchangeParts parts, DocumentOutput& output, SimChild* sim)
    : config_(config), parts_(parts), output_(output), sim_(sim), document_buffer_(kFirstDocumentBuffer) {}

int PollLoop::run() {
    started_ = Clock::now();
    next_status_ = started_ + std::chrono::seconds(config_.status_s);
    const auto interval = std::chrono::milliseconds(config_.interval_ms);
    auto next_tick = started_;
    while (!stop_requested()) {
        // The first tick is due at once. With a 1000 ms interval and a first tick that ends at
        // 1500 ms, the second starts at 1500 and the third is due at 2000.
        sleep_until(next_tick);
        if (stop_requested()) break;
        // A tick that ran long is not made up for: the next one starts right away.
        next_tick = std::max(next_tick + interval, Clock::now());
        const Next next = tick();
        if (config_.live) config_.live->counters_changed(parts_.device.UnitAddress(), parts_.link.counters());
        if (next == Next::finish) break;
        if (config_.status_s > 0 && Clock::now() >= next_status_) {
            print_status();
            next_status_ = Clock::now() + std::chrono::seconds(config_.status_s);
        }
    }
    // Covers every way out of the loop that leaves a requested write unmade, including a refused
    // document.
    if (config_.write && !write_made_) status_ = 1;  // stopped before the first cycle
    print_status();
    return status_;
}

PollLoop::Next PollLoop::tick() {
    if (sim_) {
        std::string how;
        if (sim_->has_exited(how)) {
            say("the simulator " + how + "; stopping");
            status_ = 1;
            return Next::finish;
        }
    }
    if (auto error = parts_.link.take_history_error()) say("cannot store history: " + *error);
    if (!line_ready()) return Next::go_on;

    // Clears out earlier events, so that request_sent below tells whether this RefreshStatus() put
    // a request on the line.
    parts_.link.take_events();
    parts_.device.RefreshStatus();
    if (!parts_.link.take_events().request_sent) {
        if (parts_.port.lost()) report_loss();
        return Next::go_on;
    }
    switch (follow_exchange(parts_, config_.limits)) {
    case ExchangeEnd::cycle_completed: return after_cycle();
    case ExchangeEnd::line_lost: report_loss(); return Next::go_on;
    case ExchangeEnd::stopped: return Next::finish;
    case ExchangeEnd::answered:
    case ExchangeEnd::exception:
    case ExchangeEnd::gave_up: return Next::go_on;  // the next tick starts over
    }
    return Next::go_on;
}

// Reopens a line that went away, once a tick, and says when it is back.
bool PollLoop::line_ready() {
    // While the line is down, a failed reopen ends the tick before the device is asked for
    // anything.
    if (!line_down_) return true;
    parts_.port.acknowledge_loss();
    if (!parts_.line.open()) return false;
    line_down_ = false;
    say(parts_.port.describe() + " is back; polling again");
    return true;
}

void PollLoop::report_loss() {
    // The flag keeps one outage to one message and one close, however many ticks it lasts.
    if (line_down_) return;
    line_down_ = true;
    parts_.line.close();
    say("lost " + parts_.port.describe() + " (" + parts_.port.error() + "); trying to reopen it every tick");
}

// The document goes out before the write, so it shows the state the write started from. A write
// ends the run whatever its outcome, and the cycle limit then plays no part.
PollLoop::Next PollLoop::after_cycle() {
    if (!print_document()) return Next::finish;  // nobody reads the documents any more
    if (config_.write) {
        const WriteOutcome outcome = perform_write(parts_, config_.limits, *config_.write);
        write_made_ = true;
        say(describe_write(*config_.write, outcome));
        if (outcome.end == ExchangeEnd::line_lost) report_loss();
        // Only a control result of 1 counts as success.
        status_ = outcome.control_result == 1 ? 0 : 1;
        return Next::finish;
    }
    if (config_.cycles && parts_.link.counters().cycles >= *config_.cycles) return Next::finish;
    return Next::go_on;
}

// False only when the output refuses the line. A device that gives no document returns true, so
// polling goes on.
bool PollLoop::print_document() {
    int out_len = 0;
    for (;;) {
        const int result = parts_.device.DeviceIoControl(kDocumentCode, nullptr, 0, document_buffer_.data(),
                                                         static_cast<int>(document_buffer_.size()), out_len);
        if (result == 0) break;
        // A failure that asks for no more than the present size is final; a larger out_len grows
        // the buffer for another try.
        if (out_len <= static_cast<int>(document_buffer_.size())) {
            say("the device gave no document (I/O control 801 returned " + std::to_string(result) + ")");
            return true;
        }
        document_buffer_.resize(static_cast<std::size_t>(out_len));
    }
    std::string text(document_buffer_.data(), static_cast<std::size_t>(std::max(out_len, 0)));
    if (config_.live)
        config_.live->cycle_completed(parts_.device.UnitAddress(), text, parts_.link.counters(), Clock::now(),
                                      std::chrono::system_clock::now());
    if (text.empty() || text.back() != '\n') text += '\n';
    return output_.write_line(text);
}

void PollLoop::print_status() {
    const auto now = Clock::now();
    // Quiet for two ticks that each waited out every retry: say so.
    const auto per_request = std::chrono::milliseconds(config_.limits.timeout_ms) * (config_.limits.retries + 1);
    // With a 1000 ms interval, 1000 ms timeout and 2 retries, a request can take 3000 ms and two
    // ticks 2 * (1000 + 3000) = 8000 ms. Short settings fall back to the 3 s floor.
    const auto two_ticks = 2 * (std::chrono::milliseconds(config_.interval_ms) + per_request);
    const auto stale_after = std::max<Clock::duration>(std::chrono::seconds(3), two_ticks);
    const StatusContext context{parts_.port.describe(), parts_.device.UnitAddress(), started_, now, stale_after};
    std::fprintf(stderr, "pelmora-host: %s\n", status_line(parts_.link.counters(), context).c_str());
}

void PollLoop::sleep_until(Clock::time_point when) {
    while (!stop_requested()) {
        const auto now = Clock::now();
        if (now >= when) return;
        // Sleeping in slices of at most 50 ms lets a stop request cut a long interval short.
        std::this_thread::sleep_for(std::min<Clock::duration>(when - now, kSleepSlice));
    }
}

}  // namespace pelhost
