// What a plug-in hands the controller: providers that create devices.
#pragma once

#include <memory>
#include <vector>

#include "contract/export.h"

class NorvSPDevice;

class NORV_API Provider {
public:
    virtual ~Provider();
};

class NORV_API NorvSPDeviceProvider : public Provider {
public:
    ~NorvSPDeviceProvider() override;
    virtual NorvSPDevice* create() const = 0;
};

// The one symbol a device plug-in exports.
using get_providers_fn = std::vector<std::shared_ptr<Provider>> (*)();
