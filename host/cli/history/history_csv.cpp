/*
 * Writes the history as a CSV table, one row a record. The column names are settled first, from
 * the document of an empty record and the signals asked for, and then the store is walked once,
 * each record being filtered by time, rendered and written as a row. Columns and titles run side
 * by side: the first look values up in the document, the second appear in the header.
 */
#include "host/cli/history/history_csv.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "host/base/clock_text.h"
#include "host/base/exit_status.h"
#include "host/base/say.h"
#include "host/cli/history/history_command.h"
#include "host/cli/signal_names.h"
#include "host/run/record_document.h"
#include "host/store/history_store.h"
#include "host/view/ascii_names.h"
#include "host/view/signal_pick.h"
#include "host/view/signal_table.h"

namespace pelhost {

int run_history_csv(const std::string& path, const CsvRequest& request, const std::string& plugin,
                    const PluginLog& log) {
    const auto store = open_or_say(path);
    if (!store) return kExitBadUse;
    std::string error;
    DocumentOutput output;
    if (!output.take_over_stdout(log, error)) {
        say(error);
        return kExitBadUse;
    }
    RecordRenderer renderer;
    if (!open_record_renderer(renderer, plugin, error)) {
        say(error);
        return kExitBadUse;
    }
    // Every record's document has the same members: an empty record names them, so the
    // names are checked before anything is read or written.
    std::vector<std::string> members;
    // Doing this before the header is written means that a mistyped signal name ends the command
    // with no output at all.
    if (!blank_record_names(renderer, members)) {
        say("the plug-in gave no document for an empty record");
        return kExitFailed;
    }
    std::vector<std::string> columns, titles;
    // With no signals asked for, the table has all members in the order the plug-in gave them,
    // under their own names.
    if (request.signals.empty()) columns = titles = members;
    for (const std::string& name : request.signals) {
        std::string picked;
        bool ascii = false;
        if (!pick_signal(members, name, picked, error, &ascii)) {
            say("--signals: " + error);
            return kExitBadUse;
        }
        columns.push_back(picked);
        // Named as it was asked for, as get names it.
        titles.push_back(ascii ? ascii_name_of(picked) : picked);
    }

    std::string header = "time,device_id";
    for (const std::string& title : titles) header += "," + csv_field(title);
    // The header goes out even when no record follows, so an empty range still gives a valid
    // table. Rows end in CR LF, as is usual for CSV.
    WriteResult written = output.write_text(header + "\r\n");
    int status = kExitDone;
    const bool read_all = store->for_each(
        [&](const StoredRecord& stored) {
            // Once a write has not succeeded, the remaining records are passed over without being
            // rendered.
            if (written != WriteResult::written) return;
            const auto ms = stored_at_ms(stored.stored_at);
            // Both bounds are inclusive: a record stored exactly at --from or --to is kept. A
            // record whose stored time cannot be read is left out. As this comes before rendering,
            // an unreadable record outside the range neither costs time nor makes the command
            // fail.
            if (!ms || (request.from_ms && *ms < *request.from_ms) || (request.to_ms && *ms > *request.to_ms)) return;
            Json::Value document;
            if (!renderer.render(stored.bytes.data(), stored.bytes.size(), document)) {
                std::fprintf(stderr, "pelmora-host: record %lld holds %zu bytes, not a record; skipped\n", stored.id,
                             stored.bytes.size());
                // The bad record costs one row; later ones are still written and the failure shows
                // in the exit status.
                status = kExitFailed;
                return;
            }
            // Keyed by name, so that columns can be filled in the order asked for and not in the
            // document's order.
            std::map<std::string, std::string> values;
            for (auto& [name, value] : named_values(document)) values[name] = std::move(value);
            std::string row = iso_time_text(WallClock::time_point(std::chrono::milliseconds(*ms))) + "," +
                              std::to_string(stored.device_id);
            // A name this document lacks gives an empty field, because the map's lookup creates an
            // empty text. The row thus keeps as many fields as the header.
            for (const std::string& column : columns) row += "," + csv_field(values[column]);
            written = output.write_text(row + "\r\n");
        },
        error);
    // The status carries any skipped record through, unless a failed write or read turns the
    // result into a failure anyway.
    return listing_status(written, read_all, "the table", path, error, status);
}

}  // namespace pelhost
