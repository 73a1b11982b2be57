// The last hour of every numeric signal of one unit, in memory, at most one sample a second:
// bounded whatever the poll rate, and enough for a person's plot.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pelhost {

class SignalSeries {
public:
    static constexpr std::int64_t kKeepMs = 60 * 60 * 1000;
    static constexpr std::int64_t kSpacingMs = 1000;

    // A cycle's numbers at `at_ms` (Unix time, milliseconds); dropped when it comes sooner
    // than kSpacingMs after the last one kept.
    void add(std::int64_t at_ms, const std::vector<std::pair<std::string, double>>& numbers);

    struct Extract {
        std::vector<std::int64_t> at_ms;
        std::map<std::string, std::vector<float>> values;  // NaN where a sample lacks the signal
    };
    // Samples at or after `since_ms` of the signals named; unknown names are left out.
    Extract extract(const std::vector<std::string>& names, std::int64_t since_ms) const;

    std::size_t size() const { return samples_.size(); }

private:
    struct Sample {
        std::int64_t at_ms;
        std::vector<float> values;  // by column
    };
    std::map<std::string, std::size_t> columns_;
    std::deque<Sample> samples_;
};

}  // namespace pelhost
