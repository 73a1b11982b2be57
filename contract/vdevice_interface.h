// The controller's view of any device.
#pragma once

#include <stdexcept>
#include <string>

#include "contract/export.h"

class NORV_API VDeviceInterface {
public:
    VDeviceInterface();
    VDeviceInterface(const VDeviceInterface&) = delete;
    VDeviceInterface& operator=(const VDeviceInterface&) = delete;

    // Slot order is the controller's ABI: do not reorder.
    virtual double Get_Value(unsigned int id, const std::string& name) const {
        (void)id;
        (void)name;
        // Reached when a device does not override Get_Value: the caller gets an exception, not a
        // number.
        throw std::out_of_range("数据未就绪");
    }
    virtual bool LoadFromCache(const std::string& bytes) {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    // A class that overrides just this overload hides the string one, unless it brings it back
    // with a using declaration.
    virtual bool LoadFromCache(const unsigned char* data, int size) = 0;
    virtual int DataId() const { return device_id_; }
    virtual const std::string& DeviceType() const { return device_type_; }
    virtual int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_size, int& out_len) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() { return use_controller_db_; }
    // Virtual, so deleting through this interface destroys the whole device. It takes part in the
    // slot order too, so its place after UseControllerDb counts.
    virtual ~VDeviceInterface();

protected:
    int device_id_ = 0;
    std::string device_type_;
    bool use_controller_db_ = false;
};
