// One tick sends the cycle's first read; every answer files its block and sends the next.
#include "modbus/poll_cycle.h"

#include <cstring>
#include <exception>

#include "device/pelmora.h"

namespace poll = pelmora::poll;

int Pelmora::RefreshStatus() {
    try {
        ExchangeLock exchange(*this);
        NorvSPDevice::RefreshStatus();
        const poll::Step& first = poll::kCycle[0];
        modbus_read_input_bits(first.start, first.quantity);
        return 1;
    } catch (const std::exception& e) {
        uni_data_detail::log_failure("RefreshStatus", e.what());
    } catch (...) {
        uni_data_detail::log_failure("RefreshStatus", "unknown exception");
    }
    return 0;
}

int Pelmora::file_poll_answer(int command) {
    const poll::Step& s = poll::step(command);
    if (s.table == poll::Table::bits) {
        store_block(s.offset, bit_table_, s.bytes);
    } else {
        // The register table is host order; the record is little-endian on every host.
        uint8_t block[sizeof(reg_table_)];
        pelmora::store_registers(block, reg_table_, s.bytes / 2);
        store_block(s.offset, block, s.bytes);
    }
    if (command == poll::kLastStep) {
        RoundDone();
        return 0;
    }
    const poll::Step& next = poll::step(command + 1);
    current_cmd_ = next.command;
    if (next.table == poll::Table::bits)
        modbus_read_input_bits(next.start, next.quantity);
    else
        modbus_read_input_registers(next.start, next.quantity);
    return 1;
}

int Pelmora::process_payload(SPModbus::tab_type type, unsigned int count) {
    (void)type;  // the block and its size follow from the awaited step alone
    (void)count;
    const int command = current_cmd_;
    if (command >= poll::kFirstStep && command <= poll::kLastStep) return file_poll_answer(command);
    if (command == 206) {
        control_result_ = reg_table_[0] == expected_echo_ ? kWriteConfirmed : kWriteFailed;
        Reset();
        return 0;
    }
    if (command == 210) {
        // Confirmed only by the echo of the start address written and of the quantity.
        const bool echoed = reg_table_[0] == written_start_ && reg_table_[1] == expected_echo_;
        control_result_ = echoed ? kWriteConfirmed : kWriteFailed;
        Reset();
        return 0;
    }
    return 1;
}
