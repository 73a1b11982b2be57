// The framework finds the host link a device is attached to on every call into the controller:
// after it is attached, moved to another link or detached, from any thread, and not for a new
// device that happens to live where a destroyed one did.
#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "contract/norv_vdevice.h"
#include "standin/framework_access.h"
#include "standin/recording_link.h"

namespace {

struct BareDevice : NorvVDevice {
    bool LoadFromCache(const unsigned char* data, int size) override {
        (void)data, (void)size;
        return false;
    }
    void RoundDone() override {}
};

// Which link saw the I/O control; -1 for none.
int served_by(NorvVDevice& device, const norv::RecordingLink& a, const norv::RecordingLink& b) {
    const std::size_t before_a = a.io_controls.size(), before_b = b.io_controls.size();
    int out_len = 0;
    device.DeviceIoControl(801, nullptr, 0, nullptr, 0, out_len);
    const bool by_a = a.io_controls.size() > before_a, by_b = b.io_controls.size() > before_b;
    if (by_a && by_b) return 2;
    return by_a ? 0 : (by_b ? 1 : -1);
}

int served_on_another_thread(NorvVDevice& device, const norv::RecordingLink& a, const norv::RecordingLink& b) {
    int served = -2;
    std::thread([&] { served = served_by(device, a, b); }).join();
    return served;
}

TEST(HostLinks, EveryCallReachesTheLinkAttachedAtThatMoment) {
    norv::RecordingLink a, b;
    BareDevice device;
    EXPECT_EQ(served_by(device, a, b), -1) << "never attached";
    NorvFramework::attach(device, &a);
    EXPECT_EQ(served_by(device, a, b), 0);
    EXPECT_EQ(served_by(device, a, b), 0) << "asked again";
    NorvFramework::attach(device, &b);
    EXPECT_EQ(served_by(device, a, b), 1) << "moved to another link";
    EXPECT_EQ(served_on_another_thread(device, a, b), 1);
    NorvFramework::attach(device, nullptr);
    EXPECT_EQ(served_by(device, a, b), -1) << "detached";
    EXPECT_EQ(served_on_another_thread(device, a, b), -1) << "detached, seen from another thread";
    NorvFramework::attach(device, &a);
    EXPECT_EQ(served_on_another_thread(device, a, b), 0);
    EXPECT_EQ(served_by(device, a, b), 0);
}

TEST(HostLinks, ANewDeviceWhereAnOldOneWasHasNoLinkOfItsOwn) {
    norv::RecordingLink a, b;
    BareDevice other;
    NorvFramework::attach(other, &b);
    alignas(BareDevice) unsigned char storage[sizeof(BareDevice)];
    auto* old_device = new (storage) BareDevice;
    NorvFramework::attach(*old_device, &a);
    EXPECT_EQ(served_by(*old_device, a, b), 0);
    old_device->~BareDevice();  // detaches itself
    auto* new_device = new (storage) BareDevice;
    EXPECT_EQ(served_by(*new_device, a, b), -1);
    EXPECT_EQ(served_by(other, a, b), 1) << "another device keeps its own";
    NorvFramework::attach(*new_device, &b);
    EXPECT_EQ(served_by(*new_device, a, b), 1);
    new_device->~BareDevice();
}

}  // namespace
