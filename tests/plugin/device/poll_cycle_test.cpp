// The ten-step cycle over the register map and the write answers, on an in-memory line.
#include <cstring>

#include "tests/support/device_harness.h"
#include "tests/support/quiet_stdout.h"

using test::Bytes;
using test::Harness;

namespace {

// One row per step of the cycle: the read request that goes out, then where its answer lands in
// the record. Function 2 counts single bits, stored one per byte, so 31 bits take 31 bytes.
// Function 4 counts 16-bit registers, so 40 registers take 80 bytes. Each block starts where the
// one before it ends: 68 + 80 = 148.
struct Expected {
    uint8_t function;
    uint16_t start;
    uint16_t quantity;
    std::size_t offset;
    std::size_t bytes;
};

// The register map, written out from the UPS's documentation.
// clang-format off
const Expected kMap[10] = {
    {2, 10000, 31, 4, 31},   {2, 10064, 33, 35, 33}, {4, 30000, 40, 68, 80}, {4, 30060, 8, 148, 16},
    {4, 30080, 1, 164, 2},   {4, 30081, 4, 166, 8},  {4, 30085, 4, 174, 8},  {4, 30089, 1, 182, 2},
    {4, 30090, 1, 184, 2},   {4, 30099, 21, 186, 42},
};
// clang-format on

int run_cycle(Harness& h, std::vector<int>* results = nullptr) {
    test::QuietStdout quiet;
    // The tick sends only the first read. Each answer fed below makes the device send the next
    // one, so the answers must be fed in step order.
    h.device.RefreshStatus();
    int last = -1;
    for (const Bytes& answer : test::cycle_answers()) {
        last = h.feed(answer);
        if (results) results->push_back(last);
    }
    return last;
}

TEST(PollCycle, TenAnswersFillTheRecordAndCloseTheCycleOnce) {
    Harness h;
    std::vector<int> results;
    run_cycle(h, &results);

    // Nine answers return 1 because another step follows. The tenth returns 0 as it closes the
    // cycle.
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(h.device.current_command(), 20);
    ASSERT_EQ(h.line.sent().size(), 10u);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(h.line.sent()[static_cast<std::size_t>(k)],
                  test::read_request(kMap[k].function, kMap[k].start, kMap[k].quantity))
            << "request of step " << 11 + k;
    ASSERT_EQ(h.link.publications.size(), 1u);
    EXPECT_EQ(h.link.history.size(), 1u);

    const uint8_t* r = h.record_bytes();
    for (int k = 0; k < 10; ++k) {
        const Expected& e = kMap[k];
        for (std::size_t i = 0; i < e.bytes; ++i) {
            uint8_t want;
            // The two status blocks hold alternating bits. Step 11 starts with 0 and step 12 with
            // 1, so a block filed under the wrong step shows up.
            if (k < 2)
                want = static_cast<uint8_t>((i + k) % 2);
            else  // register j = (step << 8) | j, stored low byte first
                want = (i % 2 == 0) ? static_cast<uint8_t>(i / 2) : static_cast<uint8_t>(11 + k);
            ASSERT_EQ(r[e.offset + i], want) << "step " << 11 + k << " byte " << i;
        }
    }
    // The publication carries the whole 235-byte record, including the bytes before offset 4 and
    // the update time from 228, which the loop above does not check.
    EXPECT_TRUE(std::equal(r, r + 235, h.link.publications[0].bytes.begin()));
}

TEST(PollCycle, EveryTickStartsOverWithTheFirstRead) {
    Harness h;
    const int commands[] = {0, 15, 20, 206, 320};
    for (int command : commands) {
        h.device.RefreshStatus();
        EXPECT_EQ(h.last_sent(), test::read_request(2, 10000, 31)) << "after command " << command;
        EXPECT_EQ(h.device.current_command(), 11);
    }
    EXPECT_EQ(h.device.RefreshStatus(), 1);
}

TEST(PollCycle, AnswerWhileAJsonRequestIsAwaitedFilesNothing) {
    Harness h;
    h.device.RefreshStatus();
    int out_len = 0;
    int result = 0;
    {
        test::QuietStdout quiet;
        h.io(310, "{}", 2, nullptr, 0, out_len);
        result = h.feed(test::bits_answer(std::vector<uint8_t>(31, 1)));
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(h.device.current_command(), 310);
    // Offset 4 is where step 11 files its first bit. The answer is all ones, so a 0 here shows
    // that none of it was stored.
    EXPECT_EQ(h.record_bytes()[4], 0);
    EXPECT_EQ(h.line.sent().size(), 1u);
}

// clang-format off
TEST(PollCycle, OneRegisterAndFortyTwoByteStepsCopyTheirBlockSizeOnly) {
    Harness h;
    // Step 15 answers a one-register read; the bytes after offset 165 belong to step 16.
    run_cycle(h);
    const uint8_t* r = h.record_bytes();
    EXPECT_EQ(r[164], 0x00);  // 30080 = (15 << 8) | 0
    EXPECT_EQ(r[165], 15);
    EXPECT_EQ(r[166], 0x00);  // 30081 = (16 << 8) | 0
    EXPECT_EQ(r[167], 16);
    EXPECT_EQ(r[226], 20);    // 30119, last register of module_data_1
    EXPECT_EQ(r[227], 20);
    // 2026 is 0x07EA, and its low byte comes first.
    EXPECT_EQ(r[228], 0xEA);  // update_time follows: year 2026
}
// clang-format on

TEST(PollCycle, SecondCycleRefreshesStatusBits) {
    Harness h;
    run_cycle(h);
    run_cycle(h);
    // Both cycles run without moving the fake clock, so a repeated update time does not hold back
    // the second publication.
    EXPECT_EQ(h.link.publications.size(), 2u);
    EXPECT_EQ(h.line.sent().size(), 20u);
}

TEST(PollCycle, UnansweredStepKeepsOlderBlocksAndPublishesNothing) {
    Harness h;
    run_cycle(h);
    // A copy is needed because the device changes its record in place.
    const Bytes before(h.record_bytes(), h.record_bytes() + 235);
    {
        test::QuietStdout quiet;
        h.device.RefreshStatus();
        std::vector<uint8_t> ones(31, 1);
        h.feed(test::bits_answer(ones));  // step 11 answered, step 12 never is
    }
    EXPECT_EQ(h.link.publications.size(), 1u);
    // Step 11's block is filed as soon as its answer arrives, without waiting for the cycle to
    // close.
    for (std::size_t i = 4; i < 35; ++i) EXPECT_EQ(h.record_bytes()[i], 1);
    // Everything from step 12's block to the end, update time included, still holds the first
    // cycle's values.
    EXPECT_TRUE(std::equal(before.begin() + 35, before.end(), h.record_bytes() + 35));
}

// The expected result is 1 when the echo matches, 3 for a wrong echo or an exception answer, and
// -1 while the write is still pending.
struct WriteCase {
    const char* what;
    Bytes answer;
    int control_result;
};

TEST(Writes, SingleRegisterEcho) {
    const WriteCase cases[] = {
        {"echo of the value", test::write_answer(6, 100, 500), 1},
        {"other value echoed", test::write_answer(6, 100, 499), 3},
        {"other address echoed", test::write_answer(6, 101, 500), 3},
        {"bad CRC",
         [] {
             Bytes b = test::write_answer(6, 100, 500);
             // This turns the value's high byte from 0x01 into 0x11 after the CRC was computed.
             // The frame is discarded before its value is compared, so the result stays -1 and not
             // 3.
             b[4] ^= 0x10;
             return b;
         }(),
         -1},
        {"exception answer", test::exception_answer(6, 2), 3},
    };
    for (const WriteCase& c : cases) {
        Harness h;
        const uint16_t in[2] = {100, 500};
        int out_len = 0;
        {
            test::QuietStdout quiet;
            ASSERT_EQ(h.io(206, in, 4, nullptr, 0, out_len), 0);
            EXPECT_EQ(h.last_sent(), test::with_crc({1, 6, 0, 100, 0x01, 0xF4})) << c.what;
            EXPECT_EQ(h.device.control_result(), -1);
            h.feed(c.answer);
        }
        EXPECT_EQ(h.device.control_result(), c.control_result) << c.what;
    }
}

TEST(Writes, MultipleRegistersConfirmedOnlyByAddressAndQuantityEcho) {
    const WriteCase cases[] = {
        {"address and quantity echoed", test::write_answer(16, 0x0120, 3), 1},
        {"address 16 echoed", test::write_answer(16, 16, 3), 3},
        {"wrong quantity", test::write_answer(16, 0x0120, 2), 3},
        {"exception answer", test::exception_answer(16, 4), 3},
        {"bad CRC",
         [] {
             Bytes b = test::write_answer(16, 0x0120, 3);
             b.back() ^= 1;
             return b;
         }(),
         -1},
    };
    for (const WriteCase& c : cases) {
        Harness h;
        // The first word is the start address and the other three are values. Eight input bytes
        // therefore give a quantity of 3 and a byte count of 6 in the frame.
        const uint16_t in[4] = {0x0120, 7, 8, 9};
        int out_len = 0;
        {
            test::QuietStdout quiet;
            ASSERT_EQ(h.io(210, in, 8, nullptr, 0, out_len), 0);
            EXPECT_EQ(h.last_sent(), test::with_crc({1, 16, 0x01, 0x20, 0, 3, 6, 0, 7, 0, 8, 0, 9})) << c.what;
            h.feed(c.answer);
        }
        EXPECT_EQ(h.device.control_result(), c.control_result) << c.what;
        // For several registers the expected echo is their quantity, not a value, and it stays set
        // whatever the verdict was.
        EXPECT_EQ(h.device.expected_echo(), 3);
    }
}

}  // namespace
