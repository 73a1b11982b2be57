/*
 * Takes a plug-in from a path to an initialised Modbus device, filling LoadedDevice step by step;
 * the first step that fails returns false with its own message.
 */
#include "host/framework_access.h"
#include "host/tool/device_setup.h"

#include <unistd.h>

#include "host/host_link.h"

namespace pelhost {

bool load_device(const DeviceConfig& config, NorvHostLink& link, LoadedDevice& loaded, std::string& error) {
    if (::access(config.plugin_path.c_str(), R_OK) != 0) {
        error = "plug-in " + config.plugin_path + " not found";
        return false;
    }
    loaded.library = std::make_unique<norv::PluginLibrary>();
    if (!loaded.library->load(config.plugin_path)) {
        error = "cannot load the plug-in: " + loaded.library->error();
        return false;
    }
    const auto provider = loaded.library->device_provider();
    if (!provider) {
        error = "plug-in " + config.plugin_path + " offers no serial-port device";
        return false;
    }
    // The device is owned apart from its library; LoadedDevice declares the library first, so the
    // device is destroyed before it.
    loaded.device.reset(provider->create());
    loaded.modbus = dynamic_cast<SPModbus*>(loaded.device.get());
    if (!loaded.modbus) {
        error = "plug-in " + config.plugin_path + " created no Modbus device";
        return false;
    }
    NorvFramework::attach(*loaded.device, &link);
    loaded.device->Init({}, config.device_id, config.settings);
    loaded.device->InitSetting(config.settings);
    // Comes after InitSetting, so a unit given in the config has the last word over the settings.
    if (config.unit != 0) NorvFramework::set_unit_address(*loaded.modbus, config.unit);
    return true;
}

}  // namespace pelhost
