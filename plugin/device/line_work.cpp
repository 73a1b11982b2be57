// The device's work on the line, done by the thread that holds it: a cycle's first read, a
// register write, a JSON request's exchange, or received bytes; and what is said of a task a
// cancelled holder left undone.
#include <cstdio>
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
    if (task.kind == LineQueue::Kind::tick) {
        self.NorvSPDevice::RefreshStatus();
        self.send_poll_request(pelmora::poll::kFirstStep);
        return 1;
    }
    switch (task.code) {
    case kIoWriteRegister:
    case kIoWriteRegisters: return self.send_write(task, data);
    default:
        // A JSON request: its exchange is awaited from now on.
        self.await_exchange(task.code);
        return 0;
    }
}

void Pelmora::line_task_ended(UniDataDevice& device, const LineQueue::Task& task) {
    (void)device;
    switch (task.kind) {
    case LineQueue::Kind::request:
    case LineQueue::Kind::takeover:
        std::printf("Pelmora::DeviceIoControl %d: not sent, its line holder was cancelled\n", task.code);
        break;
    case LineQueue::Kind::bytes:
        std::printf("process: %u bytes dropped, their line holder was cancelled\n", task.length);
        break;
    case LineQueue::Kind::tick:
    case LineQueue::Kind::reset: break;  // the next tick polls anew; a close is handed over all the same
    }
}

// I/O control's exchange `code` is the one awaited now, the port open. Its outcome has been
// pending since the request was taken.
void Pelmora::await_exchange(int code) {
    current_cmd_ = code;
    OpenPort();
}

// `in`: the address (or start address) and the value(s), host order, as I/O control took them.
int Pelmora::send_write(const LineQueue::Task& task, const unsigned char* in) {
    const int code = task.code;
    await_exchange(code);
    write_number_ = task.number;
    set_exchange_awaited(true);
    int sent = -1;
    if (code == kIoWriteRegister) {
        expected_echo_ = input_word(in, 1);
        written_address_ = input_word(in, 0);
        sent = modbus_write_register(written_address_, expected_echo_);
    } else {
        const int count = static_cast<int>(task.length / 2) - 1;
        unsigned short values[kMaxWriteRegisters];
        std::memcpy(values, in + 2, 2u * static_cast<unsigned int>(count));
        expected_echo_ = count;
        written_start_ = input_word(in, 0);
        sent = modbus_write_registers(written_start_, count, values);
    }
    if (sent < 0) {
        set_exchange_awaited(false);
        report_unsent_write(code);
    }
    return 0;
}

// The outstanding write's verdict, kept unless a newer request has come since.
void Pelmora::settle_write(int outcome) { settle_request(write_number_, outcome); }
