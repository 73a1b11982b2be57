#include "host/cli/signal_names.h"

#include <json/value.h>

#include "host/run/record_document.h"
#include "host/view/signal_pick.h"
#include "host/view/signal_table.h"
#include "plugin/record/pelmora_data.h"

namespace pelhost {

bool document_signal_names(const norv::PluginLibrary& library, const std::string& plugin_path,
                           const DeviceConfig& config, std::vector<std::string>& names, std::string& error) {
    // The document has the same members whatever the values: a record of zeros names them all.
    RecordRenderer renderer;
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
    names.clear();
    for (const auto& [name, value] : named_values(document)) names.push_back(name);
    return true;
}

std::vector<std::string> unpicked_names(const std::vector<std::string>& names, const std::vector<std::string>& asked) {
    std::vector<std::string> errors;
    for (const std::string& name : asked) {
        std::string picked, error;
        if (!pick_signal(names, name, picked, error)) errors.push_back(error);
    }
    return errors;
}

}  // namespace pelhost
