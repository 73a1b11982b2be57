// Received bytes: assembled into one answer, checked against the request, decoded into the
// bit or register table and handed to the poll cycle.
#include <cstdio>
#include <cstring>

#include "plugin/device/pelmora.h"

namespace {

// Another master's request on a shared line: unit 11, read one holding register, with its CRC.
constexpr unsigned int kForeignRequestLength = 8;

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

bool Pelmora::strip_foreign_request() {
    if (recv_count_ < kForeignRequestLength) return false;
    const unsigned char* b = recv_buf_;
    // Bytes 2 to 4 (the address and the quantity's high byte) vary and are not compared.
    if (b[0] != 0x0B || b[1] != 0x03 || b[5] != 0x01 || b[6] != 0x84 || b[7] != 0xA0) return false;
    std::memmove(recv_buf_, recv_buf_ + kForeignRequestLength, recv_count_ - kForeignRequestLength);
    recv_count_ -= kForeignRequestLength;
    return true;
}

void Pelmora::dump_rejected_answer() const {
    std::printf("SPModbus error msg_index:%d :", static_cast<int>(recv_count_));
    for (unsigned int i = 0; i < recv_count_; ++i) std::printf(" %02X ", recv_buf_[i]);
    std::printf("\n");
}

// Bytes that come while another thread holds the line, or from inside this thread's own send,
// wait for the holder: "more awaited" for now. A cycle closed by them goes to the controller
// once the line is let go: a sink may poll, write or render from inside the hand-over.
int Pelmora::process(unsigned char* data, unsigned int length) {
    if (length > 0 && data == nullptr) return 1;
    return run_on_line("process", {LineQueue::Kind::bytes, 0, length}, data, 1, 0);
}

int Pelmora::receive(const unsigned char* data, unsigned int length) {
    if (length > kReceiveBufferSize - recv_count_) {
        set_exchange_awaited(false);
        Reset();
        return 0;
    }
    if (length > 0) {
        std::memcpy(recv_buf_ + recv_count_, data, length);
        recv_count_ += length;
    }
    strip_foreign_request();

    const unsigned int h = static_cast<unsigned int>(ctx_->header_length);
    // An exception answer is shorter than the fixed part of a write's answer: it is complete
    // at five bytes, whatever was asked.
    const bool exception = recv_count_ > h && (recv_buf_[h] & 0x80) != 0;
    if (exception) {
        if (expected_length_ == 0) expected_length_ = static_cast<int>(h) + 4;
    } else {
        if (recv_count_ < header_length_) return 1;
        if (expected_length_ == 0) {
            expected_length_ = request_function_ == 16 ? 8
                                                       : static_cast<int>(header_length_) +
                                                             vexa_compute_data_length_after_meta(ctx_, recv_buf_, 1);
        }
    }
    if (static_cast<int>(recv_count_) != expected_length_) return 1;

    item_count_ = vexa_check_confirmation(ctx_, request_, recv_buf_, static_cast<int>(recv_count_), &confirmation_);
    if (item_count_ == -1) {
        dump_rejected_answer();
        recv_count_ = 0;
        // An exception answer refuses the write and settles it as failed; a garbled frame is
        // no answer and leaves it pending.
        const int command = current_cmd_;
        const bool refused = exception && recv_buf_[h] == (request_function_ | 0x80);
        if (refused && (command == kIoWriteRegister || command == kIoWriteRegisters))
            settle_write(kWriteFailed);
        else
            set_exchange_awaited(false);
        return on_error();
    }
    recv_count_ = 0;

    const int n = item_count_;
    const unsigned char* b = recv_buf_;
    switch (request_function_) {
    case 1:
    case 2: {
        unsigned int bits = 0;
        const unsigned int wanted = static_cast<unsigned int>(requested_bits_);
        for (int i = 0; i < n && bits < wanted; ++i)
            for (int bit = 0; bit < 8 && bits < wanted; ++bit)
                bit_table_[bits++] = static_cast<uint8_t>((b[h + 2 + i] >> bit) & 1);
        return process_payload(TAB_BITS, bits);
    }
    case 3:
    case 4:
        for (int i = 0; i < n && i < kMaxRegisters; ++i) reg_table_[i] = be16(b + h + 2 + 2 * i);
        return process_payload(TAB_REGISTERS, static_cast<unsigned int>(n));
    case 5: reg_table_[0] = be16(b + 4); return process_payload(TAB_REGISTERS, 1);
    case 6:
        echoed_address_ = be16(b + 2);
        for (int i = 0; i < n && i < kMaxRegisters; ++i) reg_table_[i] = be16(b + h + 3 + 2 * i);
        return process_payload(TAB_REGISTERS, static_cast<unsigned int>(n + 1));
    case 16:
        reg_table_[0] = be16(b + 2);  // echoed start address
        reg_table_[1] = be16(b + 4);  // echoed quantity
        return process_payload(TAB_REGISTERS, static_cast<unsigned int>(n + 1));
    default: return 1;
    }
}
