// Loading the plug-in and bringing up its devices as the controller does: dlopen,
// get_providers, then per device create, Init with the device id, InitSetting with the settings.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

#include "contract/spmodbus.h"
#include "standin/plugin_loader.h"

class NorvHostLink;

namespace pelhost {

struct LoadedDevice {
    std::unique_ptr<NorvSPDevice> device;
    SPModbus* modbus = nullptr;  // the same object, as the Modbus master it is
};

struct DeviceConfig {
    unsigned int device_id;
    Json::Value settings;
    int unit;  // 0: keep what the settings chose
};

// False with `error` set when the plug-in cannot be loaded.
bool load_plugin(const std::string& path, norv::PluginLibrary& library, std::string& error);

// False with `error` set when the plug-in offers no Modbus device.
bool create_device(const norv::PluginLibrary& library, const std::string& path, const DeviceConfig& config,
                   NorvHostLink& link, LoadedDevice& loaded, std::string& error);

}  // namespace pelhost
