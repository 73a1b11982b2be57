/*
 * Collects request and answer times and reports the count, span and median reaction. An answer
 * sets both last_answer_ and awaiting_request_; the next request clears just the flag, because the
 * span still needs the time.
 */
#include "sim/line/exchange_report.h"

#include <algorithm>
#include <cstdio>

namespace upssim {

namespace {

double microseconds(ExchangeReport::Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

void ExchangeReport::request_seen(Clock::time_point when) {
    if (requests_ == 0) first_ = when;
    ++requests_;
    // The flag is set only together with last_answer_, so the dereference has a value.
    if (awaiting_request_ && reactions_us_.size() < kMaxReactions)
        reactions_us_.push_back(microseconds(when - *last_answer_));
    awaiting_request_ = false;
}

void ExchangeReport::answer_sent(Clock::time_point when) {
    last_answer_ = when;
    awaiting_request_ = true;
}

std::string ExchangeReport::line() const {
    // Without a request first_ is still the clock's epoch, so the span stays 0.
    const double span = last_answer_ && requests_ > 0 ? microseconds(*last_answer_ - first_) : 0.0;
    double reaction = 0.0;
    if (!reactions_us_.empty()) {
        std::vector<double> sorted = reactions_us_;
        const auto middle = sorted.begin() + static_cast<long>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        reaction = *middle;
    }
    char text[128];
    std::snprintf(text, sizeof(text), "EXCHANGES requests=%zu span_us=%.1f reaction_us=%.1f", requests_, span,
                  reaction);
    return text;
}

void ExchangeReport::clear() { *this = ExchangeReport(); }

}  // namespace upssim
