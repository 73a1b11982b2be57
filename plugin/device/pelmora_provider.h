// What the plug-in offers the controller: one provider of "pelmora" devices.
#pragma once

#include <memory>
#include <vector>

#include "contract/provider.h"

class PelmoraProvider : public NorvSPDeviceProvider {
public:
    ~PelmoraProvider() override;
    NorvSPDevice* create() const override;
};

// The controller looks the entry up by its C name and calls it as C++: a C++ result behind
// C linkage is the contract, not a slip.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>> get_providers();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
