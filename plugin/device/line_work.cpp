// The device's work on the line, done by the thread that holds it: a cycle's first read, a
// register write, a JSON request's exchange, or received bytes.
#include <cstring>

#include "plugin/device/pelmora.h"
#include "plugin/device/poll_cycle.h"

namespace {

uint16_t input_word(const unsigned char* in, int index) {
    uint16_t word;
    std::memcpy(&word, in + 2 * index, sizeof(word));
    return word;
}

}  // namespace

int Pelmora::line_task(UniDataDevice& device, const LineQueue::Task& task, const unsigned char* data) {
    auto& self = static_cast<Pelmora&>(device);
    if (task.kind == LineQueue::Kind::bytes) return self.receive(data, task.length);
    switch (task.code) {
    case pelmora::poll::kFirstStep:
        self.NorvSPDevice::RefreshStatus();
        self.send_poll_request(pelmora::poll::kFirstStep);
        return 1;
    case kIoWriteRegister:
    case kIoWriteRegisters: return self.send_write(task.code, data, task.length);
    default:
        // A JSON request: its exchange is awaited from now on.
        self.await_exchange(task.code);
        return 0;
    }
}

// I/O control's exchange `code` is the one awaited now, its outcome pending, the port open.
void Pelmora::await_exchange(int code) {
    current_cmd_ = code;
    control_result_ = kWritePending;
    OpenPort();
}

// `in`: the address (or start address) and the value(s), host order, as I/O control took them.
int Pelmora::send_write(int code, const unsigned char* in, unsigned int in_len) {
    await_exchange(code);
    int sent = -1;
    if (code == kIoWriteRegister) {
        expected_echo_ = input_word(in, 1);
        written_address_ = input_word(in, 0);
        sent = modbus_write_register(written_address_, expected_echo_);
    } else {
        const int count = static_cast<int>(in_len / 2) - 1;
        unsigned short values[kMaxWriteRegisters];
        std::memcpy(values, in + 2, 2u * static_cast<unsigned int>(count));
        expected_echo_ = count;
        written_start_ = input_word(in, 0);
        sent = modbus_write_registers(written_start_, count, values);
    }
    if (sent < 0) report_unsent_write(code);
    return 0;
}
