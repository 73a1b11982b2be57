// A record's signal document, rendered the controller's way: a device of the plug-in with no
// sinks loads the record from the cache and serves its document with 801. Stored records
// (history) and the cycles the poll loop hands its output thread both render here.
#pragma once

#include <json/value.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/run/device_setup.h"
#include "plugin/record/pelmora_data.h"
#include "standin/host_link.h"
#include "standin/plugin_loader.h"

namespace pelhost {

// The one reading of an 801 text back into JSON; false with `error` set when it is not JSON.
bool parse_document(const std::string& text, Json::Value& document, std::string& error);

class RecordRenderer {
public:
    // False with `error` set when the plug-in cannot be loaded or offers no device. The first
    // form loads a copy of the plug-in of its own, the second shares one already loaded.
    bool open(const std::string& plugin_path, const DeviceConfig& config, std::string& error);
    bool open(const norv::PluginLibrary& library, const std::string& plugin_path, const DeviceConfig& config,
              std::string& error);
    bool is_open() const { return device_.device != nullptr; }

    // The 801 text of the record, byte for byte the plug-in's but for the update time, which is
    // the record's own (the cache load stamps the time of the load, as on the controller).
    // False with `error` ("refused the record (N bytes)", "gave no document (...)") otherwise.
    bool render_text(const uint8_t* bytes, std::size_t length, std::string& text, std::string& error);
    // The same, parsed.
    bool render(const uint8_t* bytes, std::size_t length, Json::Value& document);

private:
    static constexpr std::size_t kStampSize = sizeof(Pelmora_Data_t::update_time);

    // Publication, history and rules of the replay go nowhere; only the stamp the load gave
    // is kept, to be told from the record's own.
    class StampLink : public NorvHostLink {
    public:
        void on_publish(int data_id, const uint8_t* data, unsigned int length, bool flag) override;
        std::array<uint8_t, kStampSize> stamp{};
    };

    norv::PluginLibrary own_library_;  // unused when a loaded one is shared
    StampLink link_;
    LoadedDevice device_;
    std::size_t last_length_ = 0;  // of the last text
};

}  // namespace pelhost
