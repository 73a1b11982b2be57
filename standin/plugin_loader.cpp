#include "standin/plugin_loader.h"

#include <dlfcn.h>

namespace norv {

PluginLibrary::~PluginLibrary() {
    // The module stays mapped: devices and providers created from it may outlive this
    // object, and their code and vtables live in the module.
}

bool PluginLibrary::load(const std::string& path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        error_ = why ? why : "cannot load " + path;
        return false;
    }
    void* symbol = ::dlsym(handle_, "get_providers");
    if (!symbol) {
        error_ = path + " has no get_providers";
        return false;
    }
    get_providers_ = reinterpret_cast<get_providers_fn>(symbol);
    return true;
}

void PluginLibrary::unload() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
    get_providers_ = nullptr;
}

std::vector<std::shared_ptr<Provider>> PluginLibrary::providers() const {
    if (!get_providers_) return {};
    return get_providers_();
}

std::shared_ptr<NorvSPDeviceProvider> PluginLibrary::device_provider() const {
    for (const auto& provider : providers())
        if (auto device_provider = std::dynamic_pointer_cast<NorvSPDeviceProvider>(provider)) return device_provider;
    return nullptr;
}

}  // namespace norv
