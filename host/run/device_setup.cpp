/*
 * Brings up a plug-in in two steps: load_plugin fills the library, then create_device takes a
 * device from its provider and initialises it. Both report failure through the return value and
 * `error`.
 */
#include "host/run/device_setup.h"

#include <unistd.h>

#include "standin/framework_access.h"
#include "standin/host_link.h"

namespace pelhost {

bool load_plugin(const std::string& path, norv::PluginLibrary& library, std::string& error) {
    if (::access(path.c_str(), R_OK) != 0) {
        error = "plug-in " + path + " not found";
        return false;
    }
    if (!library.load(path)) {
        error = "cannot load the plug-in: " + library.error();
        return false;
    }
    return true;
}

bool create_device(const norv::PluginLibrary& library, const std::string& path, const DeviceConfig& config,
                   NorvHostLink& link, LoadedDevice& loaded, std::string& error) {
    const auto provider = library.device_provider();
    if (!provider) {
        error = "plug-in " + path + " offers no serial-port device";
        return false;
    }
    // `loaded` owns the device from here, even when the check below fails; the cast also gives
    // null if create() returned nothing.
    loaded.device.reset(provider->create());
    loaded.modbus = dynamic_cast<SPModbus*>(loaded.device.get());
    if (!loaded.modbus) {
        error = "plug-in " + path + " created no Modbus device";
        return false;
    }
    NorvFramework::attach(*loaded.device, &link);
    loaded.device->Init({}, config.device_id, config.settings);
    loaded.device->InitSetting(config.settings);
    // Comes after InitSetting so that the configured unit has the last word: 5 replaces the
    // address from the settings, 0 leaves it.
    if (config.unit != 0) NorvFramework::set_unit_address(*loaded.modbus, config.unit);
    return true;
}

}  // namespace pelhost
