/*
 * Stores samples as rows whose values are indexed by a column number, given to each signal name
 * when it first appears. add appends a row and trims old ones, and extract turns the rows back
 * into one array per name. Column numbers are never reassigned, so older, shorter rows stay
 * readable.
 */
#include "host/web/http_series.h"

#include <algorithm>
#include <cmath>

namespace pelhost {

void SignalSeries::add(std::int64_t at_ms, const std::vector<std::pair<std::string, double>>& numbers) {
    // A wall clock set back would otherwise hold every new sample off until it caught up.
    if (!samples_.empty() && at_ms < samples_.back().at_ms) samples_.clear();
    if (!samples_.empty() && at_ms < samples_.back().at_ms + kSpacingMs) return;
    Sample sample{at_ms, std::vector<float>(columns_.size(), NAN)};
    for (const auto& [name, value] : numbers) {
        // A known name keeps its column; a new one takes the next number. With two names known, a
        // third gets column 2 and the row grows to 3.
        const auto column = columns_.emplace(name, columns_.size()).first->second;
        if (column >= sample.values.size()) sample.values.resize(column + 1, NAN);
        sample.values[column] = static_cast<float>(value);
    }
    samples_.push_back(std::move(sample));
    // 3600000 / 1000 + 1 = 3601 rows, counting both ends of the hour.
    const std::size_t most = static_cast<std::size_t>(kKeepMs / kSpacingMs) + 1;
    while (!samples_.empty() && (samples_.front().at_ms < at_ms - kKeepMs || samples_.size() > most))
        samples_.pop_front();
}

SignalSeries::Extract SignalSeries::extract(const std::vector<std::string>& names, std::int64_t since_ms) const {
    Extract out;
    const auto first =
        std::find_if(samples_.begin(), samples_.end(), [&](const Sample& sample) { return sample.at_ms >= since_ms; });
    for (auto it = first; it != samples_.end(); ++it) out.at_ms.push_back(it->at_ms);
    for (const auto& name : names) {
        const auto column = columns_.find(name);
        if (column == columns_.end()) continue;
        auto& values = out.values[name];
        values.reserve(out.at_ms.size());
        // Rows older than the signal's first appearance lack its column; NaN keeps the array
        // aligned with out.at_ms.
        for (auto it = first; it != samples_.end(); ++it)
            values.push_back(column->second < it->values.size() ? it->values[column->second] : NAN);
    }
    return out;
}

}  // namespace pelhost
