// pelmora-host history FILE --csv: the stored records as a table for a spreadsheet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/history/csv_text.h"
#include "host/run/document_output.h"

namespace pelhost {

struct CsvRequest {
    std::optional<std::int64_t> from_ms;  // records stored at or after
    std::optional<std::int64_t> to_ms;    // and at or before
    std::vector<std::string> signals;     // names or parts of one; empty: every signal
};

// A header row (time, device_id, the signals' names), then one row a record stored within
// the range, in the order stored, each with its time as iso_time_text gives it and the
// values as `get` prints them. Rows end with CRLF (RFC 4180). Records render through the
// plug-in (`plugin`, empty: the default one), whose log lines go where `log` says. A name that
// picks no signal or several is refused before anything is written. Returns the exit status.
int run_history_csv(const std::string& path, const CsvRequest& request, const std::string& plugin,
                    const PluginLog& log);

}  // namespace pelhost
