/*
 * Times a master's exchanges from two events, a request seen and an answer sent, and sums them up
 * in one text line. An answer's time waits in answered_ until the next request uses it up for a
 * reaction sample.
 */
#include "sim/exchange_report.h"

#include <algorithm>
#include <cstdio>

namespace upssim {

namespace {

double microseconds(ExchangeReport::Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

void ExchangeReport::request_seen(Clock::time_point when) {
    if (requests_ == 0) first_ = when;
    last_ = when;
    ++requests_;
    if (answered_ && reactions_us_.size() < kMaxReactions) reactions_us_.push_back(microseconds(when - *answered_));
    answered_.reset();
}

void ExchangeReport::answer_sent(Clock::time_point when) { answered_ = when; }

std::string ExchangeReport::line() const {
    // Requests at 0, 1000 and 2500 us give 2500 / 2 = 1250.
    const double period = requests_ > 1 ? microseconds(last_ - first_) / static_cast<double>(requests_ - 1) : 0.0;
    double reaction = 0.0;
    if (!reactions_us_.empty()) {
        std::vector<double> sorted = reactions_us_;
        // An even count takes the upper middle: 100 and 300 give 300.
        const auto middle = sorted.begin() + static_cast<long>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        reaction = *middle;
    }
    char text[128];
    std::snprintf(text, sizeof(text), "EXCHANGES requests=%zu period_us=%.1f reaction_us=%.1f", requests_, period,
                  reaction);
    return text;
}

void ExchangeReport::clear() { *this = ExchangeReport(); }

}  // namespace upssim
