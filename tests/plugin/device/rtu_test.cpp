// The master's framing: CRC against frames known from the field, and the order and outcome
// of answer validation.
#include "rtu/rtu.h"

#include <gtest/gtest.h>

#include <string>

namespace rtu = norv::rtu;
using Bytes = std::vector<uint8_t>;

namespace {

// Checks the framing functions on byte arrays alone, with no device or line. The CRC is tested
// first, against fixed frames and a slow reference, because the later tests build their requests
// and answers with with_crc. Validation then takes a request and an answer together and yields a
// verdict and an item count, and the length functions tell from a header or a request how many
// bytes an answer has.
TEST(Rtu, CrcOfKnownFrames) {
    const Bytes read_holding = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};  // ... C5 CD on the wire
    // The low byte of the CRC goes out first, so C5 CD on the wire is the value 0xCDC5.
    EXPECT_EQ(rtu::crc16(read_holding.data(), read_holding.size()), 0xCDC5);
    const Bytes foreign = {0x0B, 0x03, 0x00, 0x00, 0x00, 0x01};  // ... 84 A0
    EXPECT_EQ(rtu::with_crc(foreign), (Bytes{0x0B, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0xA0}));
}

// The CRC is taken several bytes a step: every length (so every remainder after the steps), and
// every byte value in every position of a step, against the definition a bit at a time.
TEST(Rtu, CrcOfEveryLengthAgreesWithTheBitwiseDefinition) {
    const auto bitwise = [](const uint8_t* data, std::size_t length) {
        unsigned int crc = 0xFFFF;
        for (std::size_t i = 0; i < length; ++i) {
            crc ^= data[i];
            // Bits are taken lowest first, so the register shifts right and 0xA001 is the
            // polynomial in reversed bit order.
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        return static_cast<uint16_t>(crc);
    };
    const std::string check = "123456789";  // the check value of CRC-16/MODBUS
    EXPECT_EQ(rtu::crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x4B37);
    Bytes frame(rtu::kMaxFrame + 3);
    unsigned int state = 12345;
    for (uint8_t& byte : frame) {
        // The fixed seed repeats the same bytes on every run. Bits 16 to 23 are used because the
        // lowest bits of such a generator repeat after very few steps.
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    // Length 0 is included: with no bytes the reference leaves the start value 0xFFFF.
    for (std::size_t length = 0; length <= frame.size(); ++length)
        ASSERT_EQ(rtu::crc16(frame.data(), length), bitwise(frame.data(), length)) << length << " bytes";
    for (std::size_t at = 0; at < 8; ++at)
        for (unsigned int value = 0; value < 256; ++value) {
            // Nine bytes keep at least one unchanged byte behind the varied position, so a wrong
            // carry into what follows shows too.
            Bytes bytes(9, 0x5A);
            bytes[at] = static_cast<uint8_t>(value);
            ASSERT_EQ(rtu::crc16(bytes.data(), bytes.size()), bitwise(bytes.data(), bytes.size()))
                << "byte " << at << " = " << value;
        }
}

TEST(Rtu, AnswerValidation) {
    const Bytes read_bits = rtu::with_crc({1, 2, 0x27, 0x10, 0, 31});   // 31 inputs from 10000
    const Bytes read_regs = rtu::with_crc({1, 4, 0x75, 0x30, 0, 2});    // 2 registers from 30000
    const Bytes write_one = rtu::with_crc({1, 6, 0, 100, 0x01, 0xF4});  // 500 into 100
    const Bytes write_many = rtu::with_crc({1, 16, 0x01, 0x20, 0, 3, 6, 0, 1, 0, 2, 0, 3});
    Bytes bad_crc = rtu::with_crc({1, 4, 4, 0, 1, 0, 2});
    bad_crc.back() ^= 0x01;
    struct Case {
        const char* what;
        // A reference is enough here, as the requests are locals that outlive the table; the
        // answers are built in place and must be held by value.
        const Bytes& request;
        Bytes answer;
        rtu::Verdict verdict;
        int items;
    } cases[] = {
        {"bits", read_bits, rtu::with_crc({1, 2, 4, 1, 2, 3, 4}), rtu::Verdict::ok, 4},
        {"registers", read_regs, rtu::with_crc({1, 4, 4, 0, 1, 0, 2}), rtu::Verdict::ok, 2},
        {"write echo", write_one, write_one, rtu::Verdict::ok, 1},
        {"write many echo", write_many, rtu::with_crc({1, 16, 0x01, 0x20, 0, 3}), rtu::Verdict::ok, 1},
        {"too short", read_regs, Bytes{1, 4, 0, 0}, rtu::Verdict::bad_length, 0},
        {"bad CRC first", read_regs, bad_crc, rtu::Verdict::bad_crc, 0},
        {"other unit", read_regs, rtu::with_crc({2, 4, 4, 0, 1, 0, 2}), rtu::Verdict::bad_unit, 0},
        {"exception", read_regs, rtu::with_crc({1, 0x84, 2}), rtu::Verdict::exception, 0},
        {"other function", read_regs, rtu::with_crc({1, 3, 4, 0, 1, 0, 2}), rtu::Verdict::bad_function, 0},
        {"wrong byte count", read_bits, rtu::with_crc({1, 2, 3, 1, 2, 3}), rtu::Verdict::bad_length, 0},
        {"count field lies", read_regs, rtu::with_crc({1, 4, 2, 0, 1, 0, 2}), rtu::Verdict::bad_count, 0},
        {"other value echoed", write_one, rtu::with_crc({1, 6, 0, 100, 0x01, 0xF3}), rtu::Verdict::bad_count, 0},
        {"other address echoed", write_many, rtu::with_crc({1, 16, 0, 16, 0, 3}), rtu::Verdict::bad_count, 0},
    };
    // The cases also fix which check wins: function 0x84 gives exception, not bad_function, and a
    // frame of the right 9 bytes whose count field says 2 instead of 4 gives bad_count, not
    // bad_length. Items are data bytes for bits, registers for register reads, 1 for a write and 0
    // for a refusal.
    for (const Case& c : cases) {
        const rtu::Check check =
            rtu::check_answer(c.request.data(), c.request.size(), c.answer.data(), c.answer.size());
        EXPECT_EQ(check.verdict, c.verdict) << c.what << ": " << rtu::verdict_text(check.verdict);
        EXPECT_EQ(check.items, c.items) << c.what;
    }
    // The temporary frame lives until the call has returned, and its length is 3 + 2 CRC bytes.
    const rtu::Check exception =
        rtu::check_answer(read_regs.data(), read_regs.size(), rtu::with_crc({1, 0x84, 2}).data(), 5);
    EXPECT_EQ(exception.exception_code, 2);
}

TEST(Rtu, AnswerLengthsFromTheFixedPart) {
    EXPECT_EQ(rtu::answer_header_length(4), 3u);
    EXPECT_EQ(rtu::answer_header_length(16), 6u);
    const Bytes regs_answer_head = {1, 4, 80};
    // 80 data bytes and 2 CRC bytes are still to come after the header.
    EXPECT_EQ(rtu::data_length_after_meta(regs_answer_head.data()), 82);
    const Bytes exception_head = {1, 0x86, 2};
    // In an exception the third byte is the code, not a count, so only the CRC remains; read as a
    // count it would give 4.
    EXPECT_EQ(rtu::data_length_after_meta(exception_head.data()), 2);
    const Bytes request = rtu::with_crc({1, 2, 0x27, 0x50, 0, 33});
    // 33 bits round up to 5 bytes: 3 + 5 + 2 = 10.
    EXPECT_EQ(rtu::expected_answer_length(request.data()), 10u);  // 5 data bytes
}

}  // namespace
