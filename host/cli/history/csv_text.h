// The texts of a CSV table of the history: its times and its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelhost {

// A time given to --from or --to, as milliseconds since the epoch: ISO 8601 with a zone
// ("2026-12-17T14:00:50+08:00", "2026-12-17T06:00:50.250Z"), or local time without one
// ("2026-12-17T14:00:50", "2026-12-17 14:00", "2026-12-17" for its midnight). None for any
// other text or a time that does not exist.
std::optional<std::int64_t> parse_csv_time(const std::string& text);

// One field as CSV writes it: quoted when it holds a comma, a quote or a line break, its
// quotes doubled.
std::string csv_field(const std::string& text);

}  // namespace pelhost
