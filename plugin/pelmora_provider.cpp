#include "plugin/pelmora_provider.h"

#include "device/pelmora.h"

PelmoraProvider::~PelmoraProvider() = default;

// The controller owns the device and deletes it through its virtual destructor.
NorvSPDevice* PelmoraProvider::create() const { return new Pelmora(); }

std::vector<std::shared_ptr<Provider>> get_providers() {
    std::vector<std::shared_ptr<Provider>> providers;
    providers.push_back(std::make_shared<PelmoraProvider>());
    return providers;
}
