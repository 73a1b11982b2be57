// How a master used the line, as the UPS saw it: how many requests it sent, how long they
// took from the first to the end of the last answer, and how soon after an answer's last byte
// it sent the next one. Timed by the simulator alone, so every master is measured by the same
// clock, and its start-up and its end are not in the figures.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace upssim {

class ExchangeReport {
public:
    using Clock = std::chrono::steady_clock;

    // A request's first byte was seen.
    void request_seen(Clock::time_point when);
    // The last byte of an answer was handed to the line.
    void answer_sent(Clock::time_point when);

    std::size_t requests() const { return requests_; }
    // "EXCHANGES requests=N span_us=S reaction_us=R": S, the time from the first request
    // to the last byte of the last answer (0 when none was answered); R, the median time
    // from an answer's last byte to the next request (0 when no request followed an
    // answer). S + R is N exchanges' time, the last one's reaction taken as the median.
    std::string line() const;
    // Starts over for the next master.
    void clear();

private:
    // Enough for hours of polling; later answers still count in the span.
    static constexpr std::size_t kMaxReactions = 1u << 20;

    std::size_t requests_ = 0;
    Clock::time_point first_{};
    std::optional<Clock::time_point> last_answer_;
    bool awaiting_request_ = false;  // an answer went out and no request has come since
    std::vector<double> reactions_us_;
};

}  // namespace upssim
