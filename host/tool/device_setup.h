// Loading the plug-in and bringing up its device as the controller does: dlopen,
// get_providers, create, Init with the device id, InitSetting with the settings.
#pragma once

#include <memory>
#include <string>

#include <json/value.h>

#include "framework/spmodbus.h"
#include "host/plugin_loader.h"

class NorvHostLink;

namespace pelhost {

struct LoadedDevice {
    std::unique_ptr<norv::PluginLibrary> library;
    std::unique_ptr<NorvSPDevice> device;
    SPModbus* modbus = nullptr;  // the same object, as the Modbus master it is
};

struct DeviceConfig {
    std::string plugin_path;
    unsigned int device_id;
    Json::Value settings;
    int unit;  // 0: keep what the settings chose
};

// False with `error` set when the plug-in cannot be loaded or offers no Modbus device.
bool load_device(const DeviceConfig& config, NorvHostLink& link, LoadedDevice& loaded, std::string& error);

}  // namespace pelhost
