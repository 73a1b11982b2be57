#include "host/run/poll_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "host/base/say.h"
#include "host/base/stop_signal.h"
#include "host/line/report/line_hint.h"
#include "host/line/report/status_line.h"
#include "host/live/live_state.h"
#include "host/run/output_worker.h"
#include "host/run/register_write.h"
#include "host/run/service_notify.h"
#include "host/view/headline.h"
#include "standin/framework_access.h"

namespace pelhost {

namespace {

constexpr auto kSleepSlice = std::chrono::milliseconds(50);

}  // namespace

PollLoop::PollLoop(const PollConfig& config, std::vector<PolledUnit>& units, SharedLine shared, OutputWorker& output,
                   SimChild* sim)
    : config_(config),
      units_(units),
      line_(shared.line),
      port_(shared.port),
      line_counters_(shared.counters),
      output_(output),
      sim_(sim) {}

int PollLoop::run() {
    started_ = config_.started.value_or(Clock::now());
    next_status_ = Clock::now() + std::chrono::seconds(config_.status_s);
    if (config_.deadline) deadline_at_ = started_ + *config_.deadline;
    // Every wait for an answer ends at the deadline too, not one timeout and its resends later.
    config_.limits.deadline = deadline_at_;
    const auto interval = std::chrono::milliseconds(config_.interval_ms);
    auto next_tick = started_;
    bool deadline_missed = false;
    while (!stop_requested() && !all_done()) {
        const Clock::time_point wake = deadline_at_ ? std::min(next_tick, *deadline_at_) : next_tick;
        // A cycle held back for the next request goes out now if that request must wait.
        if (Clock::now() < wake && !hand_over_held_cycle()) break;
        sleep_until(wake);
        if (stop_requested()) break;
        if (past_deadline()) {
            deadline_missed = true;
            break;
        }
        // A tick that ran long is not made up for: the next one starts right away.
        next_tick = std::max(next_tick + interval, Clock::now());
        const Next next = tick();
        if (config_.live)
            for (const PolledUnit& unit : units_) config_.live->counters_changed(unit.unit, unit.link.counters());
        if (next == Next::finish) break;
        tell_service();
        if (config_.status_s > 0 && Clock::now() >= next_status_) {
            print_status();
            next_status_ = Clock::now() + std::chrono::seconds(config_.status_s);
        }
    }
    hand_over_held_cycle();
    // The deadline may have passed in the tick's last exchange.
    if (!failed_ && !stop_requested() && !all_done() && past_deadline()) deadline_missed = true;
    const bool given_up =
        std::any_of(units_.begin(), units_.end(), [](const PolledUnit& unit) { return unit.given_up; });
    if (deadline_missed)
        say_deadline();
    else if (given_up && !failed_ && all_done())
        say("gave up: " + summary());
    print_status();
    if (failed_) return status_;
    if (deadline_missed) return kExitDeadline;
    if (stop_requested() && !stopped_as_asked()) return exit_status_of_signal(stop_signal_number());
    if (given_up) return kExitDeadline;
    if (config_.write && !write_made_) return kExitFailed;
    return status_;
}

bool PollLoop::all_done() const {
    if (!config_.cycles) return false;
    return std::all_of(units_.begin(), units_.end(), [](const PolledUnit& u) { return u.done; });
}

// A stop by signal is the normal end of a run that asked no number of cycles, once every
// unit has completed one; with --cycles, only once they all completed.
bool PollLoop::stopped_as_asked() const {
    if (config_.cycles) return all_done();
    return std::all_of(units_.begin(), units_.end(), [](const PolledUnit& u) { return u.link.counters().cycles > 0; });
}

bool PollLoop::past_deadline() const { return deadline_at_ && Clock::now() >= *deadline_at_; }

PollLoop::Next PollLoop::tick() {
    if (sim_) {
        std::string how;
        if (sim_->has_exited(how)) {
            say("the simulator " + how + "; stopping");
            failed_ = true;
            status_ = kExitFailed;
            return Next::finish;
        }
    }
    if (!line_ready()) return hand_over_held_cycle() ? Next::go_on : Next::finish;
    for (PolledUnit& unit : units_) {
        if (unit.done) continue;
        if (stop_requested()) return Next::finish;
        if (past_deadline()) return Next::go_on;
        if (poll_unit(unit) == Next::finish) return Next::finish;
        if (line_down_) break;
    }
    return Next::go_on;
}

PollLoop::Next PollLoop::poll_unit(PolledUnit& unit) {
    ExchangeParts parts{unit.device, line_, port_, unit.link};
    unit.link.take_events();
    const std::size_t answers_before = answers_of(unit);
    unit.device.RefreshStatus();
    if (!hand_over_held_cycle()) return Next::finish;
    if (!unit.link.take_events().request_sent) {
        if (port_.lost()) report_loss();
        return Next::go_on;
    }
    ExchangeLimits limits = config_.limits;
    // A unit that stopped answering costs the others one timeout a tick, not every retry.
    if (units_.size() > 1 && unit.silent) limits.retries = 0;
    const ExchangeEnd end = follow_exchange(parts, limits);
    unit.link.after_exchange();
    // Found waiting before this unit's requests: counted with it.
    unit.link.counters().garbage_bytes += line_counters_.garbage_bytes - line_garbage_seen_;
    unit.link.counters().resynced += line_counters_.resynced - line_resynced_seen_;
    line_garbage_seen_ = line_counters_.garbage_bytes;
    line_resynced_seen_ = line_counters_.resynced;
    exchange_ended(unit, answers_before, end);
    report_news(unit);
    if (failed_) return Next::finish;
    unit.silent = end == ExchangeEnd::gave_up;
    switch (end) {
    case ExchangeEnd::cycle_completed: return after_cycle(unit);
    case ExchangeEnd::line_lost: report_loss(); return Next::go_on;
    case ExchangeEnd::stopped:
    case ExchangeEnd::deadline: return Next::finish;
    case ExchangeEnd::gave_up:
        // A run with an end learns nothing more from a unit that never answered by waiting for
        // its deadline: its first request has had every try.
        if (config_.cycles && never_answered(unit)) give_up_on(unit);
        return Next::go_on;
    case ExchangeEnd::answered:
    case ExchangeEnd::exception: return Next::go_on;  // the next tick starts over
    }
    return Next::go_on;
}

std::size_t PollLoop::answers_of(const PolledUnit& unit) {
    const LinkCounters& c = unit.link.counters();
    return c.answered + c.exceptions;
}

bool PollLoop::never_answered(const PolledUnit& unit) {
    // A listener waits on another master, whose pace is not ours to judge by.
    return !unit.link.counters().listening && answers_of(unit) == 0;
}

// The link's state comes from what the line did: told at once, with the counters it left.
void PollLoop::exchange_ended(PolledUnit& unit, std::size_t answers_before, ExchangeEnd end) {
    if (!config_.live) return;
    const LinkCounters& c = unit.link.counters();
    LiveState::Exchange exchange;
    if (answers_of(unit) > answers_before) exchange.answered = c.last_answer;
    const auto now = Clock::now();
    if (end == ExchangeEnd::cycle_completed) exchange.cycle = now;
    exchange.unanswered = end == ExchangeEnd::gave_up;
    config_.live->exchange_ended(unit.unit, c, exchange, now, std::chrono::system_clock::now());
}

// A run with an end learns nothing more from a unit that never answered by waiting for its
// deadline: it is given up, the others polled on.
void PollLoop::give_up_on(PolledUnit& unit) {
    if (!unit.hinted) {
        // The hint comes now, however few tries the request had.
        if (auto hint = line_hint(unit.link.counters(), {port_.describe(), unit.unit, config_.echo, 1})) say(*hint);
        unit.hinted = true;
    }
    const int tries = config_.limits.retries + 1;
    say("unit " + std::to_string(unit.unit) + " never answered: its first request had " + std::to_string(tries) +
        (tries == 1 ? " try" : " tries") + " of " + std::to_string(config_.limits.timeout_ms) + " ms" +
        (units_.size() > 1 ? "; polling the others on" : ""));
    unit.given_up = true;
    unit.done = true;
}

// What the unit's last exchange taught: a refused request, a store that failed, a hint.
void PollLoop::report_news(PolledUnit& unit) {
    const std::string who = "unit " + std::to_string(unit.unit);
    if (auto refusal = unit.link.take_new_refusal()) say(who + ": " + *refusal);
    if (auto error = unit.link.take_history_error()) {
        say("cannot store history: " + *error + "; stopping");
        failed_ = true;
        status_ = kExitFailed;
    }
    if (!unit.hinted) {
        if (auto hint = line_hint(unit.link.counters(), {port_.describe(), unit.unit, config_.echo})) {
            say(*hint);
            unit.hinted = true;
        }
    }
}

// Reopens a line that went away, once a tick, and says when it is back.
bool PollLoop::line_ready() {
    if (!line_down_) return true;
    port_.acknowledge_loss();
    if (!line_.open()) {
        const std::string problem = port_.open_problem();
        // Said once a cause: a refused terminal, a refused connection, a device still missing.
        if (auto refusal = port_.take_refusal())
            say(*refusal + "; nothing written to it, trying again every tick");
        else if (problem != open_problem_said_)
            say(problem + "; trying again every tick");
        open_problem_said_ = problem;
        line_failed("cannot reopen: " + port_.error());
        return false;
    }
    line_down_ = false;
    open_problem_said_.clear();
    say(port_.describe() + " is back; polling again");
    return true;
}

void PollLoop::report_loss() {
    if (line_down_) return;
    line_down_ = true;
    line_.close();
    say("lost " + port_.describe() + " (" + port_.error() + "); trying to reopen it every tick");
    line_failed("line lost: " + port_.error());
}

void PollLoop::line_failed(const std::string& named) {
    for (PolledUnit& unit : units_) {
        ++unit.link.counters().line_failures;
        unit.link.counters().last_line_failure = named;
    }
    if (config_.live) config_.live->line_lost(port_.error(), Clock::now(), std::chrono::system_clock::now());
}

PollLoop::Next PollLoop::after_cycle(PolledUnit& unit) {
    // Rendered and printed on the output's thread, from the record as this cycle closed it.
    // Waking the output thread costs a system call: made after the next request has gone
    // out, it falls in the wait for the answer instead of between the two.
    held_cycle_.emplace(CycleJob{unit.slot, unit.link.published_record(), unit.link.counters(), status_context(unit),
                                 Clock::now(), std::chrono::system_clock::now()});
    if (config_.write) {
        if (!hand_over_held_cycle()) return Next::finish;
        ExchangeParts parts{unit.device, line_, port_, unit.link};
        const std::size_t answers_before = answers_of(unit);
        const WriteOutcome outcome = perform_write(parts, config_.limits, *config_.write);
        unit.link.after_exchange();
        exchange_ended(unit, answers_before, outcome.end);
        write_made_ = true;
        say(describe_write(*config_.write, outcome));
        if (outcome.end == ExchangeEnd::line_lost) report_loss();
        status_ = outcome.control_result == 1 ? kExitDone : kExitFailed;
        unit.done = true;
        return Next::finish;
    }
    if (config_.cycles && unit.link.counters().cycles >= *config_.cycles) unit.done = true;
    return Next::go_on;
}

// False once nobody reads the documents any more.
bool PollLoop::hand_over_held_cycle() {
    if (!held_cycle_) return true;
    const bool taken = output_.post(std::move(*held_cycle_));
    held_cycle_.reset();
    return taken;
}

std::string PollLoop::status_of(PolledUnit& unit) { return status_line(unit.link.counters(), status_context(unit)); }

StatusContext PollLoop::status_context(PolledUnit& unit) {
    return StatusContext{port_.describe(), unit.unit, config_.live ? config_.live->link(unit.unit) : LinkReading{}};
}

void PollLoop::print_status() {
    for (PolledUnit& unit : units_) say(status_of(unit));
}

void PollLoop::say_deadline() {
    const double seconds = std::chrono::duration<double>(*config_.deadline).count();
    say("gave up at the deadline of " + std::to_string(std::lround(seconds)) + " s: " + summary());
}

std::string PollLoop::summary() const {
    std::string text;
    for (std::size_t i = 0; i < units_.size(); ++i) {
        const PolledUnit& unit = units_[i];
        const LinkCounters& c = unit.link.counters();
        text += (i == 0 ? "unit " : "; unit ") + std::to_string(unit.unit) + " completed " + std::to_string(c.cycles) +
                " of " + std::to_string(config_.cycles.value_or(0)) + " cycles";
        if (!c.last_refusal.empty())
            text += ", last refused: " + c.last_refusal;
        else if (c.answered == 0)
            text += ", no answer at all";
    }
    return text;
}

void PollLoop::sleep_until(Clock::time_point when) {
    while (!stop_requested()) {
        const auto now = Clock::now();
        // Waiting for the next tick is the loop turning too: a long --interval pings on.
        if (config_.service) config_.service->turned(now);
        if (now >= when) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(when - now, kSleepSlice));
    }
}

// After each tick: the watchdog's ping; ready once every unit completed a cycle or had its
// first request go unanswered through all its tries, or once the line went and is not back (a
// UPS that is off must not fail the service's start); then the headline.
void PollLoop::tell_service() {
    ServiceNotifier* service = config_.service;
    if (!service || !service->listening()) return;
    service->turned();
    if (!service->ready()) {
        std::string silent;
        std::size_t silent_units = 0;
        bool waiting = false;
        for (const PolledUnit& unit : units_) {
            if (unit.link.counters().cycles > 0) continue;
            if (unit.silent || unit.given_up)
                silent += (silent_units++ == 0 ? "" : ", ") + std::to_string(unit.unit);
            else
                waiting = true;
        }
        if (line_down_) {
            service->tell_ready(port_.describe() + " cannot be opened yet (" + port_.error() +
                                "); trying again every tick");
        } else if (!waiting) {
            const int tries = config_.limits.retries + 1;
            service->tell_ready(silent.empty() ? service_status()
                                               : "no answer from unit" + std::string(silent_units > 1 ? "s " : " ") +
                                                     silent + " yet: the first request had " + std::to_string(tries) +
                                                     (tries == 1 ? " try" : " tries") + " of " +
                                                     std::to_string(config_.limits.timeout_ms) + " ms; polling on");
        }
        return;
    }
    service->tell_status(service_status());
}

// The headline of each unit, as `show` and the page give it, and its link.
std::string PollLoop::service_status() const {
    std::string text;
    for (const PolledUnit& unit : units_) {
        std::string line;
        if (config_.live) {
            const LinkReading link = config_.live->link(unit.unit);
            const auto state = config_.live->unit_state(unit.unit);
            if (state && state->values)
                line = headline_text(headline_of(*state->values), link_text(link));
            else
                line = link_text(link);
        } else {
            line = unit.link.counters().cycles > 0 ? "polling" : "no answer yet";
        }
        if (units_.size() > 1) line = "unit " + std::to_string(unit.unit) + ": " + line;
        text += (text.empty() ? "" : "; ") + line;
    }
    return text;
}

}  // namespace pelhost
