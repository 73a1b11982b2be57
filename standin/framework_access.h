// The framework's own side of its devices: what the controller does to a device that the
// device itself never sees (attaching it to a line and sinks, its unit address, resending the
// outstanding request). Host code only; a plug-in sees none of this.
#pragma once

#include <cstdint>
#include <optional>

#include "contract/export.h"
#include "rtu/line_speed.h"

class NorvHostLink;
class NorvVDevice;
class NorvSPDevice;
class SPModbus;

class NORV_API NorvFramework {
public:
    // Where a device's publications, history, alarm rules, other I/O control codes and line go.
    static void attach(NorvVDevice& device, NorvHostLink* link);

    static int unit_address(const SPModbus& device);
    static void set_unit_address(SPModbus& device, int unit);
    // Frames a request (function code and data) to the device's unit, makes it the outstanding
    // one and sends it; `answer_header` is the answer's length before its size is known.
    static int send_request(SPModbus& device, const uint8_t* pdu, unsigned int pdu_length, unsigned int answer_header);
    // Sends the outstanding request again (after a timeout or a garbled answer).
    static int resend_request(SPModbus& device);

    static unsigned int receive_count(const NorvSPDevice& device);
    static int baud_rate(const NorvSPDevice& device);
    static uint8_t serial_option(const NorvSPDevice& device);
    // How this framework reads a device's serial option byte: 1 8N1, 2 8E1, 3 8O1, 4 8N2;
    // nothing for any other value.
    static std::optional<norv::Framing> framing(const NorvSPDevice& device);
};
