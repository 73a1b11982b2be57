// A controller thread cancelled inside the plug-in: its unwind goes through the device's
// guards to the thread's start, the process lives on, and every lock and role the thread held
// is free again, so the device still polls, closes and answers.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>

#include "contract/spmodbus.h"
#include "plugin/record/blocks.h"
#include "rtu/rtu.h"
#include "standin/framework_access.h"
#include "standin/memory_line.h"
#include "standin/plugin_loader.h"
#include "standin/recording_link.h"
#include "tests/support/quiet_stdout.h"

namespace {

using Bytes = std::vector<uint8_t>;

norv::PluginLibrary& plugin() {
    static norv::PluginLibrary library;
    static const bool loaded = library.load(PELMORA_PLUGIN_PATH);
    EXPECT_TRUE(loaded) << library.error();
    return library;
}

// A serial write is a cancellation point: this line makes one of every send. What comes in
// from inside the send before that point (another thread's request, bytes the line already
// holds) is run by `inside_send`, once, with cancellation held off.
class CancellableLine : public norv::MemoryLine {
public:
    std::function<void()> inside_send;

    long write(const uint8_t* data, std::size_t length) override {
        if (inside_send) {
            auto once = std::move(inside_send);
            inside_send = nullptr;
            int state = 0;
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
            once();
            pthread_setcancelstate(state, nullptr);
        }
        pthread_testcancel();
        return MemoryLine::write(data, length);
    }
};

// Answers for the ten polled blocks: every bit set, every register 0x0101.
std::vector<Bytes> cycle_answers() {
    std::vector<Bytes> answers;
    for (const pelmora::Block& block : pelmora::kPolledBlocks) {
        const bool bits = block.element == pelmora::Element::InputByte;
        const auto data_bytes = static_cast<uint8_t>(bits ? (block.count + 7) / 8 : 2 * block.count);
        Bytes body = {1, static_cast<uint8_t>(bits ? 2 : 4), data_bytes};
        body.insert(body.end(), data_bytes, bits ? 0xFF : 0x01);
        answers.push_back(norv::rtu::with_crc(body));
    }
    return answers;
}

struct Rig {
    CancellableLine line;
    norv::RecordingLink link{&line};
    std::unique_ptr<NorvSPDevice> device{plugin().device_provider()->create()};

    Rig() {
        NorvFramework::attach(*device, &link);
        device->Init({}, 7, Json::Value());
    }

    void feed(Bytes bytes) { device->process(bytes.data(), static_cast<unsigned int>(bytes.size())); }

    void poll_cycle() {
        device->RefreshStatus();
        for (const Bytes& answer : cycle_answers()) feed(answer);
    }

    int control_result() {
        int32_t result = 0;
        int out_len = 0;
        device->DeviceIoControl(0, nullptr, 0, &result, sizeof(result), out_len);
        return result;
    }

    std::string document_text() {
        std::string text(64 * 1024, '\0');
        int out_len = 0;
        EXPECT_EQ(device->DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()), out_len), 0);
        text.resize(static_cast<std::size_t>(std::max(out_len, 0)));
        return text;
    }
};

// Runs `call` on a thread of its own whose cancellation is already pending when the call
// starts: it ends at the first cancellation point inside. True when the thread was cancelled
// (it did not come back from the call).
bool cancelled_inside(const std::function<void()>& call) {
    struct Run {
        const std::function<void()>& call;
        std::atomic<int> step{0};  // 1: cancellation off, 2: cancelled, may start
        bool returned = false;
    } run{call};
    pthread_t thread;
    const int created = pthread_create(
        &thread, nullptr,
        [](void* arg) -> void* {
            auto& r = *static_cast<Run*>(arg);
            int old = 0;
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
            r.step = 1;
            while (r.step != 2) {
            }
            pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
            r.call();
            r.returned = true;
            return nullptr;
        },
        &run);
    if (created != 0) return false;
    while (run.step != 1) {
    }
    pthread_cancel(thread);
    run.step = 2;
    void* result = nullptr;
    pthread_join(thread, &result);
    return result == PTHREAD_CANCELED && !run.returned;
}

// Inside 801: the line it logs on entry is where the thread ends.
TEST(Cancellation, InsideADocumentRequest) {
    Rig rig;
    const test::QuietStdout quiet;
    rig.poll_cycle();
    const bool cancelled = cancelled_inside([&] { rig.document_text(); });
    rig.poll_cycle();
    const std::string text = rig.document_text();

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(rig.link.publications.size(), 2u);
    Json::Value doc;
    ASSERT_TRUE(Json::Reader().parse(text, doc)) << text.substr(0, 200);
    // 30000 = 0x0101 = 257, divided by 10 in single precision.
    EXPECT_EQ(doc["整机数据-输入A相电压"].asDouble(), static_cast<double>(257.0f / 10.0f));
}

// Inside a poll tick's send, while the device holds the line: the line is free again, and the
// next tick sends and polls a whole cycle.
TEST(Cancellation, InsideAPollTicksSend) {
    Rig rig;
    testing::internal::CaptureStdout();
    const bool cancelled = cancelled_inside([&] { rig.device->RefreshStatus(); });
    rig.poll_cycle();
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(rig.line.sent().size(), 10u);  // the cancelled send never reached the line
    ASSERT_EQ(rig.link.publications.size(), 1u) << log;
    EXPECT_EQ(rig.link.rule_batches.size(), 1u);
}

// Inside a tick's send, with a write and the first answer's bytes left for the holder: both
// are ended and said so (the write not sent), and the next tick polls a whole cycle with no
// write behind its read and no stale byte in its answers.
TEST(Cancellation, InsideASendWithWorkLeftForTheHolder) {
    Rig rig;
    const auto answers = cycle_answers();
    int write_result = -9;
    rig.line.inside_send = [&] {
        const uint16_t in[2] = {100, 7};
        int out_len = 0;
        write_result = rig.device->DeviceIoControl(206, in, 4, nullptr, 0, out_len);
        rig.feed(answers[0]);
    };
    testing::internal::CaptureStdout();
    const bool cancelled = cancelled_inside([&] { rig.device->RefreshStatus(); });
    const int result_after_cancel = rig.control_result();
    rig.poll_cycle();
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(write_result, 0);
    EXPECT_EQ(result_after_cancel, 3);
    EXPECT_NE(log.find("Pelmora::DeviceIoControl 206: not sent, its line holder was cancelled\n"), std::string::npos)
        << log;
    EXPECT_NE(
        log.find("process: " + std::to_string(answers[0].size()) + " bytes dropped, their line holder was cancelled\n"),
        std::string::npos)
        << log;
    ASSERT_EQ(rig.line.sent().size(), 10u) << log;
    for (const Bytes& frame : rig.line.sent()) EXPECT_NE(frame[1], 6);
    ASSERT_EQ(rig.link.publications.size(), 1u) << log;
}

// Inside a cycle's close, at the log line of its alarm rules (the whole-unit rules on): the
// role of handing closes over is free again, and the next cycle goes out whole, with its own
// thirty rules and none of the cut close's.
TEST(Cancellation, InsideACyclesClose) {
    Rig rig;
    const auto answers = cycle_answers();
    testing::internal::CaptureStdout();
    Json::Value settings;
    settings["appSetting"]["b_mode"] = 0;
    rig.device->InitSetting(settings);
    rig.device->RefreshStatus();
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) rig.feed(answers[i]);
    const bool cancelled = cancelled_inside([&] { rig.feed(answers.back()); });
    rig.poll_cycle();
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(cancelled);
    // The cancelled close was published before its rules; the next one goes everywhere.
    ASSERT_EQ(rig.link.publications.size(), 2u) << log;
    ASSERT_EQ(rig.link.rule_batches.size(), 1u);
    const auto& rules = rig.link.rule_batches[0];
    ASSERT_EQ(rules.size(), 30u);
    for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i].sequence, i + 1);
    EXPECT_EQ(rig.link.history.size(), 1u);
    EXPECT_NE(log.find("rvSize is 30\n"), std::string::npos) << log;  // the log still writes
}

}  // namespace
