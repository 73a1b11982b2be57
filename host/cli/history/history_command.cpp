/*
 * Prints what a history database holds: its records, plain or rendered as JSON, its summary
 * figures, or its events. The three history commands begin with open_or_say and return an exit
 * status. The two listings end in listing_status, which weighs how the writing went against how
 * the reading went, while the figures are written through stdio and check their own errors.
 * run_signals_command stands apart: it replaces the process with another program.
 */
#include "host/cli/history/history_command.h"

#include <json/writer.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "host/base/exit_status.h"
#include "host/base/say.h"
#include "host/cli/self_path.h"
#include "host/run/document_output.h"
#include "host/run/record_document.h"
#include "host/store/history_store.h"
#include "host/view/json_utf8.h"

namespace pelhost {

std::unique_ptr<HistoryStore> open_or_say(const std::string& path) {
    // With the signal ignored, writing to a closed pipe fails with EPIPE instead of killing the
    // process, which lets the commands tell a reader that left from a real failure.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    auto store = HistoryStore::open_for_reading(path, error);
    if (!store) say(error);
    return store;
}

bool open_record_renderer(RecordRenderer& renderer, const std::string& plugin, std::string& error) {
    std::string plugin_path;
    // The path must be found before the renderer can open it; whichever step fails first stops the
    // chain and leaves its reason in error.
    return find_plugin(plugin, plugin_path, error) &&
           renderer.open(plugin_path, {1, Json::Value(Json::objectValue), 0}, error);
}

int listing_status(WriteResult written, bool read_all, const char* what, const std::string& path,
                   const std::string& error, int status) {
    // A reader that left comes before a read error, since nobody is there to miss the rest. The
    // status is passed through, not reset, so a record skipped earlier still makes the command
    // fail.
    if (written == WriteResult::reader_gone) return status;
    if (written == WriteResult::failed) {
        std::fprintf(stderr, "pelmora-host: cannot write %s\n", what);
        return kExitFailed;
    }
    if (!read_all) {
        std::fprintf(stderr, "pelmora-host: history database %s: %s\n", path.c_str(), error.c_str());
        return kExitFailed;
    }
    return status;
}

int run_history_command(const std::string& path, bool render, bool utf8, const std::string& plugin,
                        const PluginLog& log) {
    const auto store = open_or_say(path);
    if (!store) return kExitBadUse;
    std::string error;
    // The replaying device logs as a polled one does: away from the listing.
    DocumentOutput output;
    if (!output.take_over_stdout(log, error)) {
        say(error);
        return kExitBadUse;
    }
    RecordRenderer renderer;
    // The plain listing needs no plug-in, so it works where none can be found.
    if (render && !open_record_renderer(renderer, plugin, error)) {
        say(error);
        return kExitBadUse;
    }
    int status = kExitDone;
    // The listing's columns, named once; --render gives JSON lines that name their own.
    WriteResult written = render ? WriteResult::written : output.write_text("id device_id stored_at bytes\n");
    Json::FastWriter writer;
    const bool read_all = store->for_each(
        [&](const StoredRecord& stored) {
            // The callback returns nothing that could end the walk, so after a failed write or a
            // departed reader the remaining records are passed over here.
            if (written != WriteResult::written) return;
            std::string line;
            if (!render) {
                line = std::to_string(stored.id) + ' ' + std::to_string(stored.device_id) + ' ' +
                       stored_at_shown(stored.stored_at) + ' ' + std::to_string(stored.bytes.size()) + '\n';
            } else {
                Json::Value record(Json::objectValue);
                // Rendered straight into the member of the line's object. When it fails the whole
                // object is dropped, so no half line is printed.
                if (!renderer.render(stored.bytes.data(), stored.bytes.size(), record["document"])) {
                    std::fprintf(stderr, "pelmora-host: record %lld holds %zu bytes, not a record; skipped\n",
                                 stored.id, stored.bytes.size());
                    // The listing goes on with the next record, but the command will report
                    // failure at its end.
                    status = kExitFailed;
                    return;
                }
                record["id"] = static_cast<Json::Int64>(stored.id);
                record["device_id"] = static_cast<Json::Int64>(stored.device_id);
                record["stored_at"] = stored_at_shown(stored.stored_at);
                // FastWriter ends its text with a line feed, so none is added here, unlike in the
                // plain listing.
                line = writer.write(record);
                if (utf8) line = unescape_unicode(line);
            }
            written = output.write_text(line);
        },
        error);
    return listing_status(written, read_all, "the listing", path, error, status);
}

int run_history_stats(const std::string& path) {
    const auto store = open_or_say(path);
    if (!store) return kExitBadUse;
    std::string error;
    HistorySummary summary;
    if (!store->summary(summary, error)) {
        say("history database " + path + ": " + error);
        return kExitFailed;
    }
    std::error_code failed;
    // The form with an error code does not throw, so a size that cannot be read is shown as
    // unknown. The same variable is used again for the log's size, so this result has to be put
    // into the text first.
    const auto size = std::filesystem::file_size(path, failed);
    std::string text = "records " + std::to_string(summary.records) + "\n";
    // An empty time stands for no record and is shown as none, not passed to stored_at_shown.
    text += "first " + (summary.first.empty() ? std::string("none") : stored_at_shown(summary.first)) + "\n";
    text += "last " + (summary.last.empty() ? std::string("none") : stored_at_shown(summary.last)) + "\n";
    text += "size " + (failed ? std::string("unknown") : std::to_string(size) + " bytes");
    // Records not yet checkpointed into the file itself are in its write-ahead log.
    if (const auto log = std::filesystem::file_size(path + "-wal", failed); !failed && log > 0)
        text += " and " + std::to_string(log) + " in the write-ahead log";
    // The line break in front ends the size line, which was left open for the log's size to be
    // added.
    text += "\nkeep " + summary.keep.value_or("none (nothing is deleted)") + "\n";
    // stdout is buffered, so a failure may show only at the flush; both calls are checked.
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        if (errno == EPIPE) return kExitDone;
        std::fprintf(stderr, "pelmora-host: cannot write the figures\n");
        return kExitFailed;
    }
    return kExitDone;
}

int run_history_events(const std::string& path) {
    const auto store = open_or_say(path);
    if (!store) return kExitBadUse;
    std::string error;
    std::vector<StoredEvent> events;
    // Events are gathered before any is written. If the read fails, those already gathered are
    // still printed and listing_status then reports the error.
    const bool read_all = store->events(events, error);
    std::string text;
    for (const StoredEvent& stored : events) text += event_line(stored.event) + "\n";
    return listing_status(write_all(STDOUT_FILENO, text), read_all, "the listing", path, error, kExitDone);
}

int run_signals_command() {
    // The reference comes from the plug-in's tables, which only its own program links.
    const std::string program = signals_program_path();
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // execl returns only when it fails, so reaching this line is the failure itself.
    std::fprintf(stderr, "pelmora-host: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    return kExitFailed;
}

}  // namespace pelhost
