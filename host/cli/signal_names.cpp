/*
 * Obtains signal names by rendering an all-zero record through the plug-in and collecting the
 * member names of the resulting document. One path opens its own renderer from a loaded library,
 * another borrows an open one, and the listing command prints what the borrowed path yields. Names
 * a user typed are matched against such a list by pick_signal(), with the failures gathered as
 * messages.
 */
#include "host/cli/signal_names.h"

#include <json/value.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "host/base/exit_status.h"
#include "host/base/say.h"
#include "host/cli/history/history_command.h"
#include "host/run/document_output.h"
#include "host/run/record_document.h"
#include "host/view/ascii_names.h"
#include "host/view/signal_pick.h"
#include "host/view/signal_table.h"
#include "plugin/record/pelmora_data.h"

namespace pelhost {

bool document_signal_names(const norv::PluginLibrary& library, const std::string& plugin_path,
                           const DeviceConfig& config, std::vector<std::string>& names, std::string& error) {
    // The document has the same members whatever the values: a record of zeros names them all.
    RecordRenderer renderer;
    // The renderer is local, so what it opened is used for this one rendering.
    if (!renderer.open(library, plugin_path, config, error)) return false;
    const Pelmora_Data_t blank{};
    std::string text;
    Json::Value document;
    if (!renderer.render_text(reinterpret_cast<const uint8_t*>(&blank), sizeof blank, text, error)) {
        error = "plug-in " + plugin_path + " " + error;
        return false;
    }
    if (std::string why; !parse_document(text, document, why)) {
        error = "plug-in " + plugin_path + " gave a document that is not JSON";
        return false;
    }
    // Cleared only after rendering and parsing succeeded; on failure the caller's list stays as it
    // was.
    names.clear();
    for (const auto& [name, value] : named_values(document)) names.push_back(name);
    return true;
}

bool blank_record_names(RecordRenderer& renderer, std::vector<std::string>& names) {
    const Pelmora_Data_t blank{};
    Json::Value document;
    if (!renderer.render(reinterpret_cast<const uint8_t*>(&blank), sizeof blank, document)) return false;
    names.clear();
    for (const auto& [name, value] : named_values(document)) names.push_back(name);
    return true;
}

int run_signal_names(const std::string& plugin) {
    // With SIGPIPE ignored, writing to a closed pipe comes back as a result instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    // The device's log lines go nowhere: standard output is the list's.
    DocumentOutput output;
    // Must come before the renderer is opened, because the plug-in may already print while it is
    // being set up.
    if (!output.take_over_stdout({}, error)) {
        say(error);
        return kExitBadUse;
    }
    RecordRenderer renderer;
    if (!open_record_renderer(renderer, plugin, error)) {
        say(error);
        return kExitBadUse;
    }
    std::vector<std::string> names;
    if (!blank_record_names(renderer, names)) {
        say("the plug-in gave no document for an empty record");
        return kExitBadUse;
    }
    std::string text;
    for (const std::string& name : names) text += ascii_name_of(name) + "\t" + name + "\n";
    switch (output.write_text(text)) {
    case WriteResult::written:
    // A reader that stops early, as `head` does, has what it wanted, so this counts as success.
    case WriteResult::reader_gone: return kExitDone;
    case WriteResult::failed: break;
    }
    std::fprintf(stderr, "pelmora-host: cannot write the names\n");
    return kExitFailed;
}

// Goes through all asked names instead of stopping at the first bad one, so the user sees every
// mistake in one run, in the order asked.
std::vector<std::string> unpicked_names(const std::vector<std::string>& names, const std::vector<std::string>& asked) {
    std::vector<std::string> errors;
    for (const std::string& name : asked) {
        std::string picked, error;
        if (!pick_signal(names, name, picked, error)) errors.push_back(error);
    }
    return errors;
}

}  // namespace pelhost
