// A device behind one of the controller's serial ports.
#pragma once

#include <cstdint>

#include "contract/norv_vdevice.h"

enum EnumParity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2, PARITY_MARK = 3, PARITY_SPACE = 4 };

class NORV_API NorvSPDevice : public NorvVDevice {
public:
    NorvSPDevice();
    ~NorvSPDevice() override;

    void Reset() override;
    void Init(std::weak_ptr<NorvController> controller, unsigned int device_id, Json::Value settings) override;

    // Starts a poll: the awaited exchange becomes the first step of a cycle (11).
    virtual int RefreshStatus();
    virtual int process(unsigned char* data, unsigned int length);
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int length);
    virtual int SendParityData(const unsigned char* data, unsigned int length, EnumParity parity);
    virtual int OpenPort();
    virtual void ClosePort();

    static constexpr unsigned int kReceiveBufferSize = 4096;

protected:
    unsigned char recv_buf_[kReceiveBufferSize] = {};
    unsigned int recv_count_ = 0;
    uint8_t serial_option_ = 0;  // 1: 8 data bits, no parity, 1 stop bit
    int baud_rate_ = 9600;

private:
    friend class NorvFramework;
};
