// Assembling, checking and decoding answers as they arrive in arbitrary pieces.
#include <numeric>

#include "standin/framework_access.h"
#include "tests/support/device_harness.h"
#include "tests/support/quiet_stdout.h"

using test::Bytes;
using test::Harness;

namespace {

// Drives the device over the harness's line: RefreshStatus sends the first request of the cycle,
// and the bytes given to feed are gathered until an answer is complete, then checked, decoded into
// the record and followed by the next request. feed returns 1 while bytes are held or an answer is
// accepted, 0 when they are refused. Answers must come in polling order, as each is decoded for
// the current step.
Bytes record_after(const std::vector<std::size_t>& chunking) {
    Harness h;
    {
        test::QuietStdout quiet;
        h.device.RefreshStatus();
        for (const Bytes& answer : test::cycle_answers()) {
            std::size_t at = 0, piece = 0;
            while (at < answer.size()) {
                // The sizes are used in turn and start over for each answer, and no piece crosses
                // an answer's end: a 9-byte answer under {2, 5, 3} goes in as 2, 5, 2.
                const std::size_t n = std::min(chunking[piece++ % chunking.size()], answer.size() - at);
                h.feed(Bytes(answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(at + n)));
                at += n;
            }
        }
    }
    // Without a closed cycle, two equally incomplete records would still compare equal.
    EXPECT_EQ(h.link.publications.size(), 1u);
    return Bytes(h.record_bytes(), h.record_bytes() + 228);
}

TEST(Reception, ChunkingDoesNotMatter) {
    const Bytes whole = record_after({1000});
    EXPECT_EQ(record_after({1}), whole);
    EXPECT_EQ(record_after({2, 5, 3}), whole);
    EXPECT_EQ(record_after({7, 1}), whole);
}

TEST(Reception, ForeignRequestIsStrippedFromTheFront) {
    const Bytes answer = test::bits_answer(std::vector<uint8_t>(31, 1));
    const Bytes foreign = {0x0B, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0xA0};
    const Bytes lookalike = {0x0B, 0x03, 0x12, 0x34, 0x56, 0x01, 0x84, 0xA0};  // bytes 2..4 not compared
    for (const Bytes& prefix : {foreign, lookalike}) {
        Harness h;
        h.device.RefreshStatus();
        Bytes chunk = prefix;
        chunk.insert(chunk.end(), answer.begin(), answer.end());
        EXPECT_EQ(h.feed(chunk), 1);
        EXPECT_EQ(h.device.current_command(), 12);  // decoded in the same call
        EXPECT_EQ(h.record_bytes()[4], 1);
        // The next read has already gone out from inside that same feed.
        EXPECT_EQ(h.last_sent(), test::read_request(2, 10064, 33));
    }
}

TEST(Reception, ShortForeignPrefixIsTakenForTheAnswer) {
    Harness h;
    h.device.RefreshStatus();
    testing::internal::CaptureStdout();
    // Five bytes: too few to be recognised; as an answer (byte count 0) it is complete and refused.
    const int result = h.feed({0x0B, 0x03, 0x00, 0x00, 0x00});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SPModbus error msg_index:5 : 0B  03  00  00  00 \nSPModbus get error\n");
    EXPECT_EQ(result, 0);
    // The refused bytes have left the buffer, so they cannot end up in front of the next answer.
    EXPECT_EQ(NorvFramework::receive_count(h.device), 0u);
}

TEST(Reception, BadCrcIsDumpedAndReported) {
    Harness h;
    h.device.RefreshStatus();
    // Nine bits pack into two bytes: bits 0 and 2 give 05, bit 8 gives 01. The frame is complete
    // at 3 + 2 + 2 = 7 bytes.
    Bytes answer = test::bits_answer({1, 0, 1, 0, 0, 0, 0, 0, 1});  // 01 02 02 05 01 + CRC
    answer[answer.size() - 1] ^= 0xFF;
    char expected[128];
    std::snprintf(expected, sizeof(expected),
                  "SPModbus error msg_index:7 : 01  02  02  05  01  %02X  %02X \nSPModbus get error\n", answer[5],
                  answer[6]);
    testing::internal::CaptureStdout();
    EXPECT_EQ(h.feed(answer), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(h.device.current_command(), 11);  // the cycle stops at this step
    EXPECT_EQ(h.line.sent().size(), 1u);
    // The answer's first bit was 1, so a 0 here shows that nothing of it was stored.
    EXPECT_EQ(h.record_bytes()[4], 0);
}

TEST(Reception, ExceptionAnswerToAReadIsCompleteAtFiveBytes) {
    Harness h;
    h.device.RefreshStatus();
    const Bytes answer = test::exception_answer(2, 2);
    testing::internal::CaptureStdout();
    // Four bytes are only held; the last CRC byte completes the frame and brings the refusal.
    EXPECT_EQ(h.feed(Bytes(answer.begin(), answer.begin() + 4)), 1);
    EXPECT_EQ(h.feed(Bytes(answer.begin() + 4, answer.end())), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("SPModbus error msg_index:5 : 01  82  02 ", 0), 0u) << log;
    EXPECT_NE(log.find("SPModbus get error\n"), std::string::npos);
}

TEST(Reception, BitsUnpackLeastSignificantFirstAndStopAtTheCount) {
    Harness h;
    h.device.RefreshStatus();
    h.feed(test::with_crc({1, 2, 4, 0x05, 0x00, 0x00, 0x40}));  // 31 bits: only 0, 2 and 30 set
    const Bytes want_status = {1, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(h.record_bytes() + 4, h.record_bytes() + 12), want_status);
    // Bit 30 is bit 6 of the fourth data byte (0x40) and lands at 4 + 30 = 34.
    EXPECT_EQ(h.record_bytes()[34], 1);  // input 10030

    // 33 bits asked, 5 data bytes of 0xFF: 33 ones, the last 7 bits ignored.
    h.feed(test::with_crc({1, 2, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    for (std::size_t i = 35; i < 68; ++i) EXPECT_EQ(h.record_bytes()[i], 1) << i;
    // Byte 68 begins the register block; unpacking all 40 bits would have run on through byte 74.
    EXPECT_EQ(h.record_bytes()[68], 0);
}

TEST(Reception, RegisterArrivesHighByteFirstAndIsStoredLittleEndian) {
    Harness h;
    h.device.RefreshStatus();
    h.feed(test::bits_answer(std::vector<uint8_t>(31)));
    h.feed(test::bits_answer(std::vector<uint8_t>(33)));
    std::vector<uint16_t> regs(40);
    regs[0] = 0x091A;
    regs[39] = 500;  // 0x01 0xF4 on the wire
    h.feed(test::registers_answer(regs));
    EXPECT_EQ(h.record_bytes()[68], 0x1A);
    EXPECT_EQ(h.record_bytes()[69], 0x09);
    // Register 39 is stored at 68 + 2 * 39 = 146.
    EXPECT_EQ(h.record_bytes()[146], 0xF4);
    EXPECT_EQ(h.record_bytes()[147], 0x01);
}

TEST(Reception, OverflowLimitIsTheBufferSize) {
    // 4090 + 6 fills the buffer to exactly 4096 and is kept; one byte more is refused and empties
    // it.
    for (unsigned int last : {6u, 7u}) {
        Harness h;
        h.device.RefreshStatus();
        // A byte count of 255 makes an answer that never completes: bytes pile up.
        Bytes held(4090, 0x00);
        held[0] = 1;
        held[1] = 2;
        held[2] = 0xFF;
        EXPECT_EQ(h.feed(held), 1);
        const int result = h.feed(Bytes(last, 0x11));
        if (last == 6) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(NorvFramework::receive_count(h.device), 4096u);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(NorvFramework::receive_count(h.device), 0u);
        }
    }
}

TEST(Reception, AnswerFromAnotherUnitIsRefused) {
    Harness h;
    h.device.RefreshStatus();
    {
        test::QuietStdout quiet;
        // The bit count fits the request, so the unit number 2 is what gets it refused.
        EXPECT_EQ(h.feed(test::bits_answer(std::vector<uint8_t>(31, 1), 2)), 0);
    }
    EXPECT_EQ(h.record_bytes()[4], 0);
}

}  // namespace
