// The signal document of a stored record, rendered the controller's way: a device of the
// plug-in with no sinks loads the record from the cache and serves its document with 801.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_link.h"
#include "host/plugin_loader.h"
#include "host/tool/device_setup.h"

namespace pelhost {

class RecordRenderer {
public:
    // False with `error` set when the plug-in cannot be loaded or offers no device.
    bool open(const std::string& plugin_path, std::string& error) {
        return open(plugin_path, 1, Json::Value(Json::objectValue), error);
    }
    bool open(const std::string& plugin_path, unsigned int device_id, const Json::Value& settings, std::string& error);
    bool is_open() const { return device_.device != nullptr; }

    // False when the device refuses the bytes as a record (wrong size) or gives no document.
    bool render(const uint8_t* bytes, std::size_t length, Json::Value& document);

private:
    norv::PluginLibrary library_;
    NorvHostLink no_sinks_;  // publication, history and rules of the replay go nowhere
    LoadedDevice device_;
    std::string text_;
};

}  // namespace pelhost
