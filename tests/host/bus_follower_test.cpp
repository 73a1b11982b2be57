// The frame follower against streams heard from the side of a pair. Every frame below is
// built from the Modbus RTU rules by hand (CRC-16/MODBUS, low byte first; 01 03 00 00 00 01
// 84 0A is the protocol's own example), not taken from the code under test.
#include "host/line/bus_follower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelhost {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = BusFollower::Clock;
using namespace std::chrono_literals;

// 9600 Bd 8N1: a character takes 1.04 ms, the frame gap 3.65 ms.
constexpr double kCharTime = 10.0 / 9600.0;

// Read holding registers 0+2, unit 1, and its answer (two registers, 0 and 0).
const Bytes kReadHolding = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
const Bytes kHoldingAnswer = {0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0xFA, 0x33};
// Read input registers 30000+2 (0x7530), unit 1, and its answer (2200, 2200).
const Bytes kReadInput = {0x01, 0x04, 0x75, 0x30, 0x00, 0x02, 0x6B, 0xC8};
const Bytes kInputAnswer = {0x01, 0x04, 0x04, 0x08, 0x98, 0x08, 0x98, 0x7E, 0x61};
// The same read to unit 2, and unit 2's answer (1, 2).
const Bytes kReadInputUnit2 = {0x02, 0x04, 0x75, 0x30, 0x00, 0x02, 0x6B, 0xFB};
const Bytes kInputAnswerUnit2 = {0x02, 0x04, 0x04, 0x00, 0x01, 0x00, 0x02, 0x18, 0x85};
// Exception 02 to a read of input registers, unit 1.
const Bytes kInputException = {0x01, 0x84, 0x02, 0xC2, 0xC1};
// Write register 40 (0x28) = 7, unit 1: the answer is the same eight bytes.
const Bytes kWrite = {0x01, 0x06, 0x00, 0x28, 0x00, 0x07, 0x48, 0x00};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the follower made of the stream, one frame a line: "request 01 03 ...",
// "answer 01 03 ... to 01 03 ...".
std::string text(const HeardFrame& frame) {
    static const char* const kKinds[] = {"request", "answer", "crc_error", "noise"};
    auto hex = [](const Bytes& bytes) {
        std::string out;
        char digits[4];
        for (uint8_t b : bytes) {
            std::snprintf(digits, sizeof(digits), "%s%02X", out.empty() ? "" : " ", b);
            out += digits;
        }
        return out;
    };
    std::string line = std::string(kKinds[static_cast<int>(frame.kind)]) + " " + hex(frame.bytes);
    if (!frame.request.empty()) line += " to " + hex(frame.request);
    return line;
}

std::string request(const Bytes& b) { return text({HeardKind::request, b, {}}); }
std::string answer(const Bytes& b, const Bytes& to = {}) { return text({HeardKind::answer, b, to}); }
std::string broken(const Bytes& b) { return text({HeardKind::crc_error, b, {}}); }
std::string noise(const Bytes& b) { return text({HeardKind::noise, b, {}}); }

// Feeds chunks, each `gap` after the one before, then lets the line fall silent.
std::vector<std::string> follow(const std::vector<Bytes>& chunks, Clock::duration gap = 1ms) {
    BusFollower follower(kCharTime);
    std::vector<std::string> heard;
    auto at = Clock::time_point{} + 1s;
    for (const Bytes& chunk : chunks) {
        follower.feed(chunk.data(), chunk.size(), at);
        at += gap;
    }
    follower.idle(at + 1s);
    while (follower.has_frame()) heard.push_back(text(follower.take_frame()));
    EXPECT_EQ(follower.unsettled(), 0u);
    return heard;
}

TEST(BusFollower, CutsInterleavedRequestsAndAnswersAndPairsThem) {
    const Bytes stream = kReadHolding + kHoldingAnswer + kReadInput + kInputAnswer + kReadInput + kInputException;
    const std::vector<std::string> expected = {
        request(kReadHolding), answer(kHoldingAnswer, kReadHolding),
        request(kReadInput),   answer(kInputAnswer, kReadInput),
        request(kReadInput),   answer(kInputException, kReadInput),
    };
    // In one read, frame by frame with frame gaps, and byte by byte within the frame gap: the
    // frames are cut by their shapes alone.
    EXPECT_EQ(follow({stream}), expected);
    EXPECT_EQ(follow({kReadHolding, kHoldingAnswer, kReadInput, kInputAnswer, kReadInput, kInputException}, 5ms),
              expected);
    std::vector<Bytes> bytes;
    for (uint8_t b : stream) bytes.push_back({b});
    EXPECT_EQ(follow(bytes, 500us), expected);
}

TEST(BusFollower, PairsAnswersWithTheirOwnUnitsRequests) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"another unit's exchange",
         {kReadInputUnit2 + kInputAnswerUnit2 + kReadInput + kInputAnswer},
         {request(kReadInputUnit2), answer(kInputAnswerUnit2, kReadInputUnit2), request(kReadInput),
          answer(kInputAnswer, kReadInput)}},
        // Heard from the middle: an answer with no request in front of it pairs with none.
        {"an answer without its request",
         {kInputAnswer + kReadHolding + kHoldingAnswer},
         {answer(kInputAnswer), request(kReadHolding), answer(kHoldingAnswer, kReadHolding)}},
        // A unit that does not answer: the request, then the next one to another unit, whose
        // answer pairs with that one only.
        {"an unanswered request",
         {kReadInputUnit2 + kReadInput + kInputAnswer},
         {request(kReadInputUnit2), request(kReadInput), answer(kInputAnswer, kReadInput)}},
        // Another master's request between a request and its answer.
        {"a request of another unit's in between",
         {kReadInput + kReadInputUnit2 + kInputAnswer},
         {request(kReadInput), request(kReadInputUnit2), answer(kInputAnswer, kReadInput)}},
        // A write's answer is its request again.
        {"a write and its echo",
         {kWrite + kWrite + kReadHolding},
         {request(kWrite), answer(kWrite, kWrite), request(kReadHolding)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(follow(c.chunks), c.expected);
    }
}

TEST(BusFollower, ResendOfARequestIsNotTakenForItsAnswer) {
    // 01 04 75 ... could start an answer of 0x75 data bytes to the request in front: only the
    // silence after eight bytes whose CRC holds says it is the request again.
    const std::vector<std::string> expected = {request(kReadInput), request(kReadInput),
                                               answer(kInputAnswer, kReadInput)};
    EXPECT_EQ(follow({kReadInput, kReadInput, kInputAnswer}, 200ms), expected);
}

TEST(BusFollower, GarbledFramesAndNoiseAreSetApart) {
    Bytes garbled = kInputAnswer;
    garbled[4] ^= 0x10;  // a bit flipped in the first register: the CRC no longer holds
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // The garbled answer ends where the line falls silent: one CRC error, and the master's
        // resend and its answer are heard as ever.
        {"an answer with a bad CRC",
         {kReadInput, garbled, kReadInput, kInputAnswer},
         {request(kReadInput), broken(garbled), request(kReadInput), answer(kInputAnswer, kReadInput)}},
        // Bytes that start no frame in front of a request, in the same read: FF is no unit, 00
        // 5A no function.
        {"noise in front of a request",
         {Bytes{0xFF, 0x00, 0x5A} + kReadHolding + kHoldingAnswer},
         {noise({0xFF, 0x00, 0x5A}), request(kReadHolding), answer(kHoldingAnswer, kReadHolding)}},
        // A frame cut short by silence: its start is noise, the frame after it whole.
        {"a frame cut short",
         {Bytes{0x01, 0x03, 0x04, 0x00}, kReadHolding + kHoldingAnswer},
         {noise({0x01, 0x03, 0x04, 0x00}), request(kReadHolding), answer(kHoldingAnswer, kReadHolding)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(follow(c.chunks, 200ms), c.expected);
    }
}

TEST(BusFollower, AFrameHandedOverInPiecesIsOneFrame) {
    // A USB adapter hands an answer over in pieces, with pauses longer than a frame gap.
    const Bytes first(kInputAnswer.begin(), kInputAnswer.begin() + 4);
    const Bytes rest(kInputAnswer.begin() + 4, kInputAnswer.end());
    EXPECT_EQ(follow({kReadInput, first, rest}, 16ms),
              (std::vector<std::string>{request(kReadInput), answer(kInputAnswer, kReadInput)}));
}

}  // namespace
}  // namespace pelhost
