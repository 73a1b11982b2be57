// A Pelmora device on an in-memory line with recording sinks: what the unit tests and the
// fuzz targets drive.
#pragma once

#include "plugin/device/pelmora.h"
#include "standin/framework_access.h"
#include "standin/memory_line.h"
#include "standin/recording_link.h"

namespace test {

struct DeviceRig {
    norv::MemoryLine line;
    norv::RecordingLink link{&line};
    Pelmora device;

    DeviceRig(unsigned int device_id, Pelmora::Clock clock) {
        NorvFramework::attach(device, &link);
        device.InitV(nullptr, device_id, Json::Value());
        device.set_clock(clock);
    }
};

}  // namespace test
