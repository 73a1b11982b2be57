// The one line that tells a person at a silent line what to check, in the order the usual
// mistakes are made.
#pragma once

#include <optional>
#include <string>

#include "host/run/link_counters.h"

namespace pelhost {

// Requests that went unanswered before a hint is worth giving.
constexpr std::size_t kHintAfterFailures = 3;

struct HintContext {
    std::string port;
    int unit;
    bool echo_option;  // --echo was given
    std::size_t after_failures = kHintAfterFailures;
};

// A hint once nothing usable has come back for a few requests; none while the unit answers.
std::optional<std::string> line_hint(const LinkCounters& counters, const HintContext& context);

}  // namespace pelhost
