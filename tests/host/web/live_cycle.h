// A completed cycle handed to the live state as the host hands it: the poll loop's exchange
// that completed it (answered, a cycle), then the output thread's text and the values read
// from it once.
#pragma once

#include <memory>
#include <string>

#include "host/live/live_state.h"
#include "host/run/record_document.h"

namespace test {

inline void complete_cycle(pelhost::LiveState& live, int unit, const std::string& text,
                           const pelhost::LinkCounters& counters, pelhost::LiveState::SteadyTime at,
                           pelhost::LiveState::WallTime wall) {
    live.exchange_ended(unit, counters, {at, at, false}, at, wall);
    std::string error;
    auto values = std::make_shared<Json::Value>();
    const bool read = pelhost::parse_document(text, *values, error);
    live.cycle_completed(unit, text, read ? std::move(values) : nullptr, error, counters, at, wall);
}

}  // namespace test
