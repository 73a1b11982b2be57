// Loading a device plug-in the way the controller does: dlopen, get_providers, create.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "contract/provider.h"

namespace norv {

class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads `path` with every symbol bound now; false with error() set when it cannot.
    bool load(const std::string& path);
    const std::string& error() const { return error_; }

    // Unloads the module as a controller may: every device and provider made from it must
    // be gone by then.
    void unload();

    // A fresh set of providers from the plug-in's get_providers.
    std::vector<std::shared_ptr<Provider>> providers() const;

    // The first provider that creates serial-port devices, or null.
    std::shared_ptr<NorvSPDeviceProvider> device_provider() const;

private:
    void* handle_ = nullptr;
    get_providers_fn get_providers_ = nullptr;
    std::string error_;
};

}  // namespace norv
