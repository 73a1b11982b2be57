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

// A serial write is a cancellation point: this line makes one of every send.
class CancellableLine : public norv::MemoryLine {
public:
    long write(const uint8_t* data, std::size_t length) override {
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

// Inside a cycle's close, at the log line of its alarm rules: the role of handing closes over
// is free again, and the next cycle goes out whole.
TEST(Cancellation, InsideACyclesClose) {
    Rig rig;
    const auto answers = cycle_answers();
    testing::internal::CaptureStdout();
    rig.device->RefreshStatus();
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) rig.feed(answers[i]);
    const bool cancelled = cancelled_inside([&] { rig.feed(answers.back()); });
    rig.poll_cycle();
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(cancelled);
    // The cancelled close was published before its rules; the next one goes everywhere.
    ASSERT_EQ(rig.link.publications.size(), 2u) << log;
    EXPECT_EQ(rig.link.rule_batches.size(), 1u);
    EXPECT_EQ(rig.link.history.size(), 1u);
    EXPECT_NE(log.find("rvSize is 0\n"), std::string::npos) << log;  // the log still writes
}

}  // namespace
