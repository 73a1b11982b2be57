/*
 * Opens a history database for reading and streams its records to standard output, as plain
 * columns or as one JSON object a line. Messages go to standard error, so the listing can be
 * piped. The exit status is 2 when the file cannot be opened, 1 when reading breaks off or a
 * record could not be rendered, and 0 otherwise.
 */
#include "host/tool/history_command.h"

#include <cstdio>
#include <iostream>

#include <json/writer.h>

#include "host/tool/history_store.h"
#include "host/tool/record_document.h"

namespace pelhost {

int run_history_command(const std::string& path, bool render) {
    std::string error;
    const auto store = HistoryStore::open_for_reading(path, error);
    if (!store) {
        std::fprintf(stderr, "pelmora-host: %s\n", error.c_str());
        return 2;
    }
    int status = 0;
    Json::FastWriter writer;
    const bool read_all = store->for_each(
        [&](const StoredRecord& stored) {
            if (!render) {
                std::cout << stored.id << ' ' << stored.device_id << ' ' << stored.stored_at << ' '
                          << stored.bytes.size() << '\n';
                return;
            }
            Json::Value line(Json::objectValue);
            // Naming the member creates it, and render_record fills it in place; on a failure the
            // whole line is discarded with it.
            if (!render_record(stored.bytes.data(), stored.bytes.size(), line["document"])) {
                std::cerr << "pelmora-host: record " << stored.id << " holds " << stored.bytes.size()
                          << " bytes, not a record; skipped\n";
                // Remembered for the exit status; the records after this one are still printed.
                status = 1;
                return;
            }
            line["id"] = static_cast<Json::Int64>(stored.id);
            line["device_id"] = static_cast<Json::Int64>(stored.device_id);
            line["stored_at"] = stored.stored_at;
            std::cout << writer.write(line);
        },
        error);
    std::cout.flush();
    if (!read_all) {
        std::fprintf(stderr, "pelmora-host: history database %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return status;
}

}  // namespace pelhost
