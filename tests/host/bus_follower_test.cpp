// The frame follower against streams heard from the side of a pair. Every frame below is
// built from the Modbus RTU rules by hand (CRC-16/MODBUS, low byte first; 01 03 00 00 00 01
// 84 0A is the protocol's own example), not taken from the code under test; the later ones
// take their CRC from the rtu library.
#include "host/line/listen/bus_follower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtu/rtu.h"

namespace pelhost {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = BusFollower::Clock;
using namespace std::chrono_literals;
using norv::rtu::with_crc;

// 9600 Bd 8N1: a character takes 1.04 ms, the frame gap 3.65 ms; a frame begun is over after
// 43.65 ms of silence (the frame gap and an adapter's 40 ms).
constexpr double kCharTime = 10.0 / 9600.0;
// A pause longer than a frame gap, shorter than what ends a frame begun.
constexpr auto kFrameGap = 10ms;
// A pause that ends whatever frame was begun.
constexpr auto kLongSilence = 200ms;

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

// Write coil 10 on (FF 00), unit 1: the answer is the same eight bytes.
const Bytes kWriteCoil = with_crc({0x01, 0x05, 0x00, 0x0A, 0xFF, 0x00});
// Write coils 20+10 (0x13, two data bytes CD 01): 9 + 2 bytes; its answer is start and count.
const Bytes kWriteCoils = with_crc({0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01});
const Bytes kWriteCoilsAnswer = with_crc({0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A});
// Write registers 40+2 = 7, 8: 9 + 4 bytes; its answer is start and count.
const Bytes kWriteRegisters = with_crc({0x01, 0x10, 0x00, 0x28, 0x00, 0x02, 0x04, 0x00, 0x07, 0x00, 0x08});
const Bytes kWriteRegistersAnswer = with_crc({0x01, 0x10, 0x00, 0x28, 0x00, 0x02});
// Exception 02 illegal data address to the register write, 03 illegal data value to the single one.
const Bytes kWriteRegistersException = with_crc({0x01, 0x90, 0x02});
const Bytes kWriteException = with_crc({0x01, 0x86, 0x03});
// Write register 40 = 7 to every unit (unit 0): never answered.
const Bytes kBroadcastWrite = with_crc({0x00, 0x06, 0x00, 0x28, 0x00, 0x07});
// Read input registers 30100+2 (0x7594), unit 1, and its answer (5, 6).
const Bytes kReadInput2 = with_crc({0x01, 0x04, 0x75, 0x94, 0x00, 0x02});
const Bytes kInput2Answer = with_crc({0x01, 0x04, 0x04, 0x00, 0x05, 0x00, 0x06});
// Read holding registers 0+3, unit 1, and an answer whose first eight bytes, by chance, are a
// read request with a sound CRC: the third register's high byte and the second's low byte are
// the CRC of the six bytes in front of them.
const Bytes kReadHolding3 = with_crc({0x01, 0x03, 0x00, 0x00, 0x00, 0x03});
const Bytes kLikeARequest = with_crc({0x01, 0x03, 0x06, 0x00, 0x64, 0x00});
const Bytes kHolding3Answer = with_crc([] {
    Bytes body = kLikeARequest;
    body.push_back(0x01);
    return body;
}());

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

Bytes part(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

enum class End { quiet, still_talking };

// Feeds chunks, each `gap` after the one before, then lets the line fall silent (or not: what
// was settled while bytes still came).
std::vector<std::string> follow(const std::vector<Bytes>& chunks, Clock::duration gap = 1ms, End end = End::quiet) {
    BusFollower follower(kCharTime);
    std::vector<std::string> heard;
    auto at = Clock::time_point{} + 1s;
    for (const Bytes& chunk : chunks) {
        follower.feed(chunk.data(), chunk.size(), at);
        at += gap;
    }
    if (end == End::quiet) follower.idle(at + 1s);
    while (follower.has_frame()) heard.push_back(text(follower.take_frame()));
    if (end == End::quiet) {
        EXPECT_EQ(follower.unsettled(), 0u);
    }
    return heard;
}

// A stream cut the same by its frames' shapes alone, however it is handed over: in one read,
// frame by frame with frame gaps, and byte by byte within the frame gap.
void expect_cut_by_shape(const std::vector<Bytes>& frames, const std::vector<std::string>& expected) {
    Bytes stream;
    for (const Bytes& frame : frames) stream = stream + frame;
    EXPECT_EQ(follow({stream}), expected) << "in one read";
    EXPECT_EQ(follow(frames, 5ms), expected) << "frame by frame";
    std::vector<Bytes> bytes;
    for (uint8_t b : stream) bytes.push_back({b});
    EXPECT_EQ(follow(bytes, 500us), expected) << "byte by byte";
}

TEST(BusFollower, CutsInterleavedRequestsAndAnswersAndPairsThem) {
    expect_cut_by_shape({kReadHolding, kHoldingAnswer, kReadInput, kInputAnswer, kReadInput, kInputException},
                        {
                            request(kReadHolding),
                            answer(kHoldingAnswer, kReadHolding),
                            request(kReadInput),
                            answer(kInputAnswer, kReadInput),
                            request(kReadInput),
                            answer(kInputException, kReadInput),
                        });
}

TEST(BusFollower, CutsWritesOfEveryKindAndTheirAnswers) {
    expect_cut_by_shape({kWriteCoil, kWriteCoil, kWriteCoils, kWriteCoilsAnswer, kWriteRegisters, kWriteRegistersAnswer,
                         kWriteRegisters, kWriteRegistersException, kWrite, kWriteException, kBroadcastWrite,
                         kBroadcastWrite, kReadHolding, kHoldingAnswer},
                        {
                            request(kWriteCoil),
                            answer(kWriteCoil, kWriteCoil),
                            request(kWriteCoils),
                            answer(kWriteCoilsAnswer, kWriteCoils),
                            request(kWriteRegisters),
                            answer(kWriteRegistersAnswer, kWriteRegisters),
                            request(kWriteRegisters),
                            answer(kWriteRegistersException, kWriteRegisters),
                            request(kWrite),
                            answer(kWriteException, kWrite),
                            // Nobody answers a broadcast: the same write again is the master's next one.
                            request(kBroadcastWrite),
                            request(kBroadcastWrite),
                            request(kReadHolding),
                            answer(kHoldingAnswer, kReadHolding),
                        });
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
    Bytes garbled_request = kReadInput2;
    garbled_request[5] ^= 0x01;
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
        // The master moved on to another read, whose request came garbled: the answer to that
        // one is not taken for the answer to the first read, which came garbled already.
        {"an answer after a garbled answer and a garbled request",
         {kReadInput, garbled, garbled_request, kInput2Answer},
         {request(kReadInput), broken(garbled), broken(garbled_request), answer(kInput2Answer)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(follow(c.chunks, kLongSilence), c.expected);
    }
}

TEST(BusFollower, WhereTheLineFallsSilentDecidesWhatParsingCannot) {
    Bytes garbled = kInputAnswer;
    garbled[4] ^= 0x10;
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        Clock::duration gap;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // The answer awaited is eleven bytes long; the eight in front would make a request,
        // but no silence ends them there.
        {"an answer that starts like a request, in one read",
         {kReadHolding3 + kHolding3Answer},
         1ms,
         {request(kReadHolding3), answer(kHolding3Answer, kReadHolding3)}},
        // In pieces, the answer is still the likelier frame, and whole when its last piece comes.
        {"the same in pieces",
         {kReadHolding3, part(kHolding3Answer, 0, 8), part(kHolding3Answer, 8, 11)},
         1ms,
         {request(kReadHolding3), answer(kHolding3Answer, kReadHolding3)}},
        {"the same in pieces with a frame gap after the eighth byte",
         {kReadHolding3, part(kHolding3Answer, 0, 8), part(kHolding3Answer, 8, 11)},
         kFrameGap,
         {request(kReadHolding3), answer(kHolding3Answer, kReadHolding3)}},
        // A frame gap, not only the line going quiet, ends a garbled answer: a CRC error, not
        // nine bytes of noise in front of the resend.
        {"a garbled answer that a frame gap ends",
         {kReadInput, garbled, kReadInput, kInputAnswer},
         kFrameGap,
         {request(kReadInput), broken(garbled), request(kReadInput), answer(kInputAnswer, kReadInput)}},
        // Noise runs end where the line falls silent.
        {"noise on both sides of a frame gap",
         {Bytes{0x01, 0x03, 0x04, 0x00}, Bytes{0xFF, 0xFF}},
         kFrameGap,
         {noise({0x01, 0x03, 0x04, 0x00}), noise({0xFF, 0xFF})}},
        // A long silence ends the frame begun: its two halves are not joined into a write.
        {"a write broken by a long silence",
         {part(kWrite, 0, 4), part(kWrite, 4, 8)},
         kLongSilence,
         {noise(part(kWrite, 0, 4)), noise(part(kWrite, 4, 8))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(follow(c.chunks, c.gap), c.expected);
    }
}

TEST(BusFollower, AFrameHandedOverInPiecesIsOneFrame) {
    // A USB adapter hands an answer over in pieces, with pauses longer than a frame gap.
    const Bytes first(kInputAnswer.begin(), kInputAnswer.begin() + 4);
    const Bytes rest(kInputAnswer.begin() + 4, kInputAnswer.end());
    EXPECT_EQ(follow({kReadInput, first, rest}, 16ms),
              (std::vector<std::string>{request(kReadInput), answer(kInputAnswer, kReadInput)}));
}

TEST(BusFollower, SettlesFramesWhileTheLineStillTalks) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        Clock::duration gap;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // The listener hands an answer over as soon as it is whole, not once the line goes quiet.
        {"a write's answer",
         {kWriteRegisters, kWriteRegistersAnswer},
         1ms,
         {request(kWriteRegisters), answer(kWriteRegistersAnswer, kWriteRegisters)}},
        // A request asked again could be the start of a long answer until the line falls
        // silent after it; then it is the request, and the answer behind it whole at once.
        {"a request asked again, and its answer",
         {kReadInput, kReadInput, kInputAnswer},
         kFrameGap,
         {request(kReadInput), request(kReadInput), answer(kInputAnswer, kReadInput)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(follow(c.chunks, c.gap, End::still_talking), c.expected);
    }
}

}  // namespace
}  // namespace pelhost
