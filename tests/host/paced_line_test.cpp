// The master's line discipline, on a line in memory: what is thrown away before a request.
#include "host/tool/paced_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/memory_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes with_crc(Bytes frame) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : frame) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

Bytes read_all(pelhost::PacedLine& line) {
    uint8_t buffer[512];
    const long n = line.read(buffer, sizeof(buffer), 0);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
}

// Two reads of one input register each: a stale copy of the first answer, left on the line
// after it, looks exactly like the second request's answer. At 9600 Bd a character takes
// about a millisecond; the copy comes well after that, and must not be taken for the answer.
TEST(PacedLineDrain, AnAnswerLeftOnTheLineIsNotTakenForTheNextOne) {
    norv::MemoryLine memory;
    pelhost::LinkCounters counters;
    pelhost::PacedLine line(memory, 9600, counters);

    const Bytes first = with_crc({0x01, 0x04, 0x75, 0x30, 0x00, 0x01});
    const Bytes second = with_crc({0x01, 0x04, 0x75, 0x3A, 0x00, 0x01});
    const Bytes first_answer = with_crc({0x01, 0x04, 0x02, 0x08, 0x98});   // 2200
    const Bytes second_answer = with_crc({0x01, 0x04, 0x02, 0x01, 0xF4});  // 500

    ASSERT_EQ(line.write(first.data(), first.size()), 8);
    memory.queue_input(first_answer);
    ASSERT_EQ(read_all(line), first_answer);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    memory.queue_input(first_answer);  // the same answer once more
    ASSERT_EQ(line.write(second.data(), second.size()), 8);
    EXPECT_EQ(counters.garbage_bytes, first_answer.size());

    memory.queue_input(second_answer);
    EXPECT_EQ(read_all(line), second_answer);
}

}  // namespace
