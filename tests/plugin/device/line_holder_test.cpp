// What the device promises about the line it shares between the poll, the controller's
// requests and the bytes that come in: nothing queued is reported as sent, nothing received is
// lost in pieces, and a request never goes out while another exchange's answer is awaited.
#include <functional>

#include "standin/framework_access.h"
#include "tests/support/device_harness.h"
#include "tests/support/quiet_stdout.h"

using test::Bytes;

namespace {

// Runs a hook inside the send, after the frame is on the line: where a line that answers at
// once, or another thread, reaches the device while the sender still holds the line.
class HookedLine : public norv::MemoryLine {
public:
    std::function<void(const Bytes& frame)> inside_send;

    long write(const uint8_t* data, std::size_t length) override {
        const long sent = MemoryLine::write(data, length);
        // A copy: the hook may clear itself.
        if (auto hook = inside_send) hook(Bytes(data, data + length));
        return sent;
    }
};

struct Rig {
    HookedLine line;
    norv::RecordingLink link{&line};
    Pelmora device;

    Rig() {
        NorvFramework::attach(device, &link);
        device.InitV(nullptr, 7, Json::Value());
        device.set_clock(&test::read_fake_now);
    }

    int feed(Bytes bytes) { return device.process(bytes.data(), static_cast<unsigned int>(bytes.size())); }

    int write(uint16_t address, uint16_t value) {
        const uint16_t in[2] = {address, value};
        int out_len = 0;
        return device.DeviceIoControl(206, in, 4, nullptr, 0, out_len);
    }

    int json(int code, const std::string& text) {
        int out_len = 0;
        return device.DeviceIoControl(code, text.data(), static_cast<int>(text.size()), nullptr, 0, out_len);
    }

    // The control result as the controller reads it: through a code without a handler.
    int control_result() {
        int32_t result = 0;
        int out_len = 0;
        device.DeviceIoControl(0, nullptr, 0, &result, sizeof(result), out_len);
        return result;
    }

    const Bytes& sent(std::size_t i) const { return line.sent().at(i); }
};

const Bytes kFirstRead = test::read_request(2, 10000, 31);

Bytes write_frame(uint16_t address, uint16_t value) {
    return test::with_crc({1, 6, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// A write queued behind the holder is pending from the moment the call returns, whatever the
// last write's verdict was. One that finds no room is refused with -1 and said not to be sent;
// a JSON request that finds no room goes nowhere, not even to the framework.
TEST(LineHolder, QueuedWriteIsPendingAndOneWithoutRoomIsRefused) {
    Rig rig;
    const test::QuietStdout quiet;
    ASSERT_EQ(rig.write(100, 7), 0);
    rig.feed(test::write_answer(6, 100, 7));
    ASSERT_EQ(rig.control_result(), Pelmora::kWriteConfirmed);

    std::vector<int> results;
    std::vector<int> outcomes;
    int json_result = 0;
    rig.line.inside_send = [&](const Bytes&) {
        rig.line.inside_send = nullptr;
        // Sixteen tasks wait at most: the sixteenth write is the last one taken.
        for (int i = 0; i < 17; ++i) {
            results.push_back(rig.write(static_cast<uint16_t>(200 + i), 1));
            outcomes.push_back(rig.control_result());
        }
        json_result = rig.json(310, R"({"signal_id": 1})");
    };
    rig.device.RefreshStatus();

    ASSERT_EQ(results.size(), 17u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(results[i], 0) << i;
        EXPECT_EQ(outcomes[i], Pelmora::kWritePending) << i;
    }
    EXPECT_EQ(results[16], -1);
    EXPECT_EQ(outcomes[16], Pelmora::kWriteFailed);
    EXPECT_EQ(json_result, -1);
    for (const auto& passed : rig.link.io_controls) EXPECT_NE(passed.code, 310);
    EXPECT_EQ(rig.line.sent().size(), 2u);  // the first write and the tick's read: the others wait for its answer
}

// A line that answers inside the send a byte at a time: every answer arrives whole, longer ones
// than sixteen bytes too (steps 13, 14 and 20 answer 85, 21 and 47 bytes), and one tick polls
// the whole cycle.
TEST(LineHolder, AnswerInPiecesInsideTheSendIsTakenWhole) {
    Rig rig;
    const auto answers = test::cycle_answers();
    std::size_t reads = 0;
    std::vector<int> results;
    rig.line.inside_send = [&](const Bytes&) {
        const Bytes& answer = answers.at(reads++ % answers.size());
        for (uint8_t byte : answer) results.push_back(rig.feed({byte}));
    };
    rig.device.RefreshStatus();

    EXPECT_EQ(rig.line.sent().size(), 10u);
    ASSERT_EQ(rig.link.publications.size(), 1u);
    // 30000, step 13's first register, is 0x0D00 (record bytes 68 and 69, little-endian); the
    // last block's last register (30119, index 20, step 20) is 0x1414, in bytes 226 and 227,
    // just before the 7-byte update time at 228.
    const Bytes& record = rig.link.publications[0].bytes;
    EXPECT_EQ(record[68], 0x00);
    EXPECT_EQ(record[69], 0x0D);
    EXPECT_EQ(record[226], 0x14);
    EXPECT_EQ(record[227], 0x14);
    // Every byte was kept: "more awaited" for each, since the holder had not read them yet.
    for (int result : results) EXPECT_EQ(result, 1);
}

// More bytes inside one send than a receive buffer holds: the byte past it is refused (0, as a
// receive overflow), never reported as taken.
TEST(LineHolder, BytesPastAReceiveBufferAreRefused) {
    Rig rig;
    std::vector<int> results;
    rig.line.inside_send = [&](const Bytes&) {
        rig.line.inside_send = nullptr;
        for (unsigned int i = 0; i <= NorvSPDevice::kReceiveBufferSize; ++i) results.push_back(rig.feed({0x55}));
    };
    const test::QuietStdout quiet;
    rig.device.RefreshStatus();

    ASSERT_EQ(results.size(), NorvSPDevice::kReceiveBufferSize + 1);
    for (unsigned int i = 0; i < NorvSPDevice::kReceiveBufferSize; ++i) ASSERT_EQ(results[i], 1) << i;
    EXPECT_EQ(results.back(), 0);
}

// A write that comes while the poll's answer is awaited goes out once the cycle it cut into is
// over, not on top of the answer; a second waits for the first one's echo, and only the newest
// write's verdict is the control result.
TEST(LineHolder, WritesWaitForTheAwaitedAnswer) {
    Rig rig;
    const test::QuietStdout quiet;
    const auto answers = test::cycle_answers();
    rig.device.RefreshStatus();
    rig.feed(answers[0]);
    EXPECT_EQ(rig.write(100, 7), 0);
    EXPECT_EQ(rig.write(101, 8), 0);
    EXPECT_EQ(rig.line.sent().size(), 2u);  // the first two reads, no write
    for (std::size_t i = 1; i < answers.size(); ++i) rig.feed(answers[i]);

    ASSERT_EQ(rig.link.publications.size(), 1u);  // the cycle closed whole
    ASSERT_EQ(rig.line.sent().size(), 11u);
    EXPECT_EQ(rig.sent(10), write_frame(100, 7));
    rig.feed(test::write_answer(6, 100, 7));
    ASSERT_EQ(rig.line.sent().size(), 12u);
    EXPECT_EQ(rig.sent(11), write_frame(101, 8));
    EXPECT_EQ(rig.control_result(), Pelmora::kWritePending);  // the first's verdict is not the newest's
    rig.feed(test::write_answer(6, 101, 8));
    EXPECT_EQ(rig.control_result(), Pelmora::kWriteConfirmed);
}

// No answer at all: the next tick says the framework gave up on it. The write that waited goes
// first, and the tick's read follows its echo.
TEST(LineHolder, TickAfterAnUnansweredRequestSendsWhatWaitedFirst) {
    Rig rig;
    const test::QuietStdout quiet;
    rig.device.RefreshStatus();
    EXPECT_EQ(rig.write(100, 7), 0);
    EXPECT_EQ(rig.line.sent().size(), 1u);
    rig.device.RefreshStatus();
    ASSERT_EQ(rig.line.sent().size(), 2u);
    EXPECT_EQ(rig.sent(1), write_frame(100, 7));
    rig.feed(test::write_answer(6, 100, 7));
    EXPECT_EQ(rig.control_result(), Pelmora::kWriteConfirmed);
    ASSERT_EQ(rig.line.sent().size(), 3u);
    EXPECT_EQ(rig.sent(2), kFirstRead);
    for (const Bytes& answer : test::cycle_answers()) rig.feed(answer);
    EXPECT_EQ(rig.link.publications.size(), 1u);
}

// A JSON request that is refused changes nothing: the cycle it came into closes, and the last
// write's verdict stands.
TEST(LineHolder, RefusedJsonRequestChangesNothing) {
    for (int code : {310, 320}) {
        Rig rig;
        const test::QuietStdout quiet;
        Json::Value settings;
        settings["appSetting"]["b_mode"] = 2;  // 320 reads its text too
        rig.device.InitSetting(settings);
        rig.write(100, 7);
        rig.feed(test::write_answer(6, 100, 7));
        const auto answers = test::cycle_answers();
        rig.device.RefreshStatus();
        for (std::size_t i = 0; i < 5; ++i) rig.feed(answers[i]);
        EXPECT_EQ(rig.json(code, "not json"), -1);
        EXPECT_EQ(rig.device.current_command(), 16) << code;  // the sixth read is awaited
        for (std::size_t i = 5; i < answers.size(); ++i) rig.feed(answers[i]);
        EXPECT_EQ(rig.link.publications.size(), 1u) << code;
        EXPECT_EQ(rig.control_result(), Pelmora::kWriteConfirmed) << code;
        for (const auto& passed : rig.link.io_controls) EXPECT_NE(passed.code, code);
    }
}

}  // namespace
