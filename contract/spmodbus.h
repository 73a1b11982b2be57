// The controller's Modbus RTU master, as a serial device that polls one unit.
#pragma once

#include <cstdint>
#include <cstdio>

#include "contract/norv_spdevice.h"

// The protocol context. A device reads only its header length: the bytes in front of the
// function code (1 with RTU framing, the unit address). The rest is the framework's.
struct vexa_t {
    int header_length;
};

extern "C" {
// Bytes of the answer after its fixed part (data and checksum); msg_type 1 = confirmation.
NORV_API int vexa_compute_data_length_after_meta(vexa_t* ctx, uint8_t* msg, int msg_type);
// Validates an answer against its request: the number of items to decode, -1 if refused.
NORV_API int vexa_check_confirmation(vexa_t* ctx, uint8_t* req, uint8_t* rsp, int rsp_length, int* confirmation);
}

// The 7-byte stamp of a local time: year (little-endian u16), month, day, hour, minute, second.
NORV_API void get_ttime(const boost::posix_time::ptime& time, unsigned char out[7]);

class NORV_API SPModbus : public NorvSPDevice {
public:
    enum tab_type { TAB_BITS = 0, TAB_REGISTERS = 1 };

    static constexpr int kMaxBits = 2000;
    static constexpr int kMaxRegisters = 125;
    static constexpr int kMaxRequest = 260;

    SPModbus();
    ~SPModbus() override;

    int InitSetting(const Json::Value& settings) override;

    virtual int process_payload(tab_type type, unsigned int count) = 0;
    virtual int on_error() {
        std::puts("SPModbus get error");
        return 0;
    }

    int modbus_read_input_bits(int address, int count);
    int modbus_read_input_registers(int address, int count);
    int modbus_write_register(int address, int value);
    int modbus_write_registers(int address, int count, const unsigned short* values);

protected:
    vexa_t* ctx_ = nullptr;
    uint8_t bit_table_[kMaxBits] = {};
    uint16_t reg_table_[kMaxRegisters] = {};
    uint8_t request_[kMaxRequest] = {};  // outstanding request frame
    int request_function_ = 0;
    int requested_bits_ = 0;
    unsigned int header_length_ = 0;  // answer bytes needed before its length is known
    int expected_length_ = 0;         // full answer length, 0 until worked out
    int item_count_ = 0;
    int confirmation_ = 0;

private:
    friend class NorvFramework;
};
