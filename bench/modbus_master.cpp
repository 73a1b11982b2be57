// The yardstick for the host: a plain synchronous libmodbus master making the same ten reads
// per cycle on the same line. Prints "cycles: N seconds: S" on standard output.
//   pelmora-modbus-master PORT CYCLES [BAUD [FRAMING]]    FRAMING: 8N1 (default), 8E1, 8O1, 8N2
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin/record/blocks.h"

// Exits with 0 when no cycle failed, 1 when the line cannot be opened or a cycle failed, and 2 on
// unusable arguments.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pelmora-modbus-master PORT CYCLES [BAUD [8N1|8E1|8O1|8N2]]\n");
        return 2;
    }
    const long cycles = std::strtol(argv[2], nullptr, 10);
    const int baud = argc > 3 ? std::atoi(argv[3]) : 9600;
    const std::string framing = argc > 4 ? argv[4] : "8N1";
    if (framing != "8N1" && framing != "8E1" && framing != "8O1" && framing != "8N2") {
        std::fprintf(stderr, "pelmora-modbus-master: framing 8N1, 8E1, 8O1 or 8N2, got %s\n", framing.c_str());
        return 2;
    }
    // Framing is read by position, which the check above makes possible: "8E1" gives parity 'E'
    // and '1' - '0' = 1 stop bit.
    modbus_t* ctx = modbus_new_rtu(argv[1], baud, framing[1], 8, framing[2] - '0');
    // The order matters: the context must exist before it takes unit address 1, and each failure
    // stops the chain with errno still set for the message.
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "pelmora-modbus-master: cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    // libmodbus stores one input bit per byte, so both arrays need at least as many elements as
    // the largest polled block has items.
    uint8_t bits[64];
    uint16_t registers[64];
    long completed = 0, failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long c = 0; c < cycles; ++c) {
        bool ok = true;
        for (const pelmora::Block& read : pelmora::kPolledBlocks) {
            const int n = read.element == pelmora::Element::InputByte
                              ? modbus_read_input_bits(ctx, read.start, read.count, bits)
                              : modbus_read_input_registers(ctx, read.start, read.count, registers);
            // libmodbus returns the number of items read, or -1 on failure. Anything but the full
            // count ends this cycle, and the next one starts again at the first block.
            if (n != read.count) {
                ok = false;
                break;
            }
        }
        ok ? ++completed : ++failed;
    }
    // Failed cycles and the time spent waiting in them are part of this figure.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("cycles: %ld failed: %ld seconds: %.3f\n", completed, failed, seconds);
    modbus_close(ctx);
    modbus_free(ctx);
    return failed == 0 ? 0 : 1;
}
