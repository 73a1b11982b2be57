// pelmora-host history FILE [--render | --stats]
#pragma once

#include <memory>
#include <string>

#include "host/run/document_output.h"
#include "host/run/record_document.h"
#include "host/store/history_store.h"

namespace pelhost {

// Lists the stored records (id, device id, time stored, size), or with `render` prints one
// JSON line per record with its rendered document (`utf8`: names as UTF-8 text). A reader
// that stops early ends the listing quietly. Records render through the plug-in (`plugin`,
// empty: the default one), whose log lines go where `log` says. Returns the exit status.
int run_history_command(const std::string& path, bool render, bool utf8, const std::string& plugin,
                        const PluginLog& log);

// What the file holds, one "name value" line each: records, first and last time stored (in the
// order stored), the file's size, and the keep the run that last wrote it was given.
int run_history_stats(const std::string& path);

// What happened, one line an event, oldest first: "2026-12-17T14:01:09+08:00 unit 1 on battery".
// A file from before events were kept lists none.
int run_history_events(const std::string& path);

// The history file opened for reading (SIGPIPE ignored, for a reader that stops early); none
// when it cannot be, with why said.
std::unique_ptr<HistoryStore> open_or_say(const std::string& path);

// Opens `renderer` on the plug-in (`plugin`, empty: the default one) as a device with no sinks;
// false with `error` when it cannot.
bool open_record_renderer(RecordRenderer& renderer, const std::string& plugin, std::string& error);

// How a listing of the history (`what`: "the listing", "the table") ended: `status` when it
// was written whole or its reader stopped early; a failed write or read is said on standard
// error and fails.
int listing_status(WriteResult written, bool read_all, const char* what, const std::string& path,
                   const std::string& error, int status);

// pelmora-host signals: runs pelmora-signals, which prints the signal reference.
int run_signals_command();

}  // namespace pelhost
