// One tick sends the cycle's first read; every answer files its block and sends the next.
#include "plugin/device/poll_cycle.h"

#include <cstring>

#include "plugin/device/pelmora.h"

namespace poll = pelmora::poll;

int Pelmora::RefreshStatus() {
    return run_on_line("RefreshStatus", {LineQueue::Kind::tick, poll::kFirstStep, 0}, nullptr, 1, 0);
}

// Discrete inputs for a bit block, input registers for the others.
void Pelmora::send_poll_request(int step) {
    const pelmora::Block& block = poll::block_of(step);
    set_exchange_awaited(true);
    const int sent = block.element == pelmora::Element::InputByte
                         ? modbus_read_input_bits(block.start, block.count)
                         : modbus_read_input_registers(block.start, block.count);
    if (sent < 0) set_exchange_awaited(false);
}

// The block takes its full size from the table, whatever the answer carried.
int Pelmora::file_poll_answer(int step) {
    const pelmora::Block& block = poll::block_of(step);
    if (block.element == pelmora::Element::InputByte) {
        store_block(block.record_offset, bit_table_, block.bytes());
    } else {
        // The register table is host order; the record is little-endian on every host.
        uint8_t bytes[sizeof(reg_table_)];
        pelmora::store_registers(bytes, reg_table_, block.count);
        store_block(block.record_offset, bytes, block.bytes());
    }
    if (step == poll::kLastStep) {
        set_exchange_awaited(false);
        RoundDone();
        return 0;
    }
    current_cmd_ = step + 1;
    send_poll_request(step + 1);
    return 1;
}

int Pelmora::process_payload(SPModbus::tab_type type, unsigned int count) {
    (void)type;  // the block and its size follow from the awaited step alone
    (void)count;
    const int command = current_cmd_;
    if (command >= poll::kFirstStep && command <= poll::kLastStep) return file_poll_answer(command);
    if (command == kIoWriteRegister || command == kIoWriteRegisters) {
        // One register: confirmed by the echo of the value, at the address written. Several:
        // only by the echo of the start address written and of the quantity.
        const bool echoed = command == kIoWriteRegister
                                ? reg_table_[0] == expected_echo_ && echoed_address_ == written_address_
                                : reg_table_[0] == written_start_ && reg_table_[1] == expected_echo_;
        settle_write(echoed ? kWriteConfirmed : kWriteFailed);
        Reset();
        return 0;
    }
    return 1;
}
