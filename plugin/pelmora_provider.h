// What the plug-in offers the controller: one provider of "pelmora" devices.
#pragma once

#include <memory>
#include <vector>

#include "framework/provider.h"

class PelmoraProvider : public NorvSPDeviceProvider {
public:
    ~PelmoraProvider() override;
    NorvSPDevice* create() const override;
};

extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>> get_providers();
