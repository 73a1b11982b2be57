#include "plugin/device/pelmora_provider.h"

#include <cstdio>
#include <exception>

#include "plugin/device/pelmora.h"

PelmoraProvider::~PelmoraProvider() = default;

// The controller owns the device and deletes it through its virtual destructor. Out of
// memory it gets no device, not an exception.
NorvSPDevice* PelmoraProvider::create() const {
    try {
        return new Pelmora();
    } catch (const std::exception& e) {
        std::printf("PelmoraProvider::create failed: %s\n", e.what());
        return nullptr;
    }
}

std::vector<std::shared_ptr<Provider>> get_providers() {
    std::vector<std::shared_ptr<Provider>> providers;
    try {
        providers.push_back(std::make_shared<PelmoraProvider>());
    } catch (const std::exception& e) {
        std::printf("get_providers failed: %s\n", e.what());
        providers.clear();
    }
    return providers;
}
