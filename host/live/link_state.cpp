/*
 * Keeps the latest answer, the latest cycle and the present loss, and derives the link's condition
 * from them at each read. Answers, unanswered requests and a lost line change the stored loss; the
 * no-cycle rule is not stored but worked out from the time the caller passes in. A stored loss is
 * tested first, then the age of the last cycle, then whether an answer ever came.
 */
#include "host/live/link_state.h"

namespace pelhost {

namespace {

std::string whole_seconds(std::chrono::steady_clock::duration lasted) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(lasted).count()) + " s";
}

}  // namespace

std::string link_text(const LinkReading& reading) {
    switch (reading.condition) {
    case LinkCondition::waiting: return "no answer yet";
    case LinkCondition::up: return "link ok";
    case LinkCondition::unanswered: return "no answer for " + whole_seconds(reading.lasted);
    case LinkCondition::line_lost:
        return "line lost for " + whole_seconds(reading.lasted) + (reading.cause.empty() ? "" : ": " + reading.cause);
    case LinkCondition::no_cycle: return "no cycle for " + whole_seconds(reading.lasted);
    }
    return {};
}

void LinkState::answered(SteadyTime at) {
    last_answer_ = at;
    // last_loss_ stays set, so values read before the loss remain stale until a newer cycle
    // replaces them.
    loss_.reset();
}

void LinkState::unanswered(SteadyTime at, WallTime wall) { lose(LinkCondition::unanswered, {}, at, wall); }

void LinkState::line_lost(const std::string& why, SteadyTime at, WallTime wall) {
    lose(LinkCondition::line_lost, why, at, wall);
}

void LinkState::lose(LinkCondition condition, const std::string& cause, SteadyTime at, WallTime wall) {
    // A loss that goes on keeps its start; the line gone says more than a silence, and the
    // latest reason is the one to act on.
    if (loss_) {
        if (condition == LinkCondition::line_lost) {
            loss_->condition = condition;
            loss_->cause = cause;
        }
        // An unanswered request while the line is lost changes nothing: line_lost and its cause
        // stand until the next answer.
        return;
    }
    loss_ = Loss{condition, cause, at, wall};
    last_loss_ = at;
}

void LinkState::cycle_completed(SteadyTime at) { last_cycle_ = at; }

LinkReading LinkState::read(SteadyTime now, WallTime wall_now) const {
    LinkReading reading;
    reading.last_loss = last_loss_;
    if (loss_) {
        reading.condition = loss_->condition;
        reading.cause = loss_->cause;
        // The silence counts from the last answer; the line's loss from when it went.
        const SteadyTime from =
            loss_->condition == LinkCondition::line_lost ? loss_->since : last_answer_.value_or(started_);
        // Last answer at 10 s, loss noted at 14 s, read at 22 s: unanswered has lasted 12 s,
        // line_lost 8 s.
        reading.lasted = now - from;
        reading.lost_since = loss_->since;
        reading.lost_since_wall = loss_->since_wall;
        return reading;
    }
    const SteadyTime cycle = last_cycle_.value_or(started_);
    if (now - cycle >= kNoCycleAfter) {
        reading.condition = LinkCondition::no_cycle;
        reading.lasted = now - cycle;
        // The loss begins when the limit runs out: last cycle at 100 s, read at 170 s, gives
        // lasted 70 s and lost_since 160 s.
        reading.lost_since = cycle + kNoCycleAfter;
        reading.lost_since_wall = wall_now - std::chrono::duration_cast<WallTime::duration>(now - *reading.lost_since);
        return reading;
    }
    if (!last_answer_) {
        reading.lasted = now - started_;
        return reading;
    }
    reading.condition = LinkCondition::up;
    return reading;
}

}  // namespace pelhost
