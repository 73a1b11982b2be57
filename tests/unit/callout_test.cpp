// The controller may call back into the device from inside what the device hands it
// (publication, history, alarm rules), on the same thread or by waiting for another one.
#include <functional>
#include <thread>

#include "host/framework_access.h"
#include "tests/support/device_harness.h"

using test::Bytes;

namespace {

class ReentrantLink : public norv::RecordingLink {
public:
    using RecordingLink::RecordingLink;

    enum class Sink { publish, history, rules };
    Sink sink = Sink::publish;
    std::function<void()> call_back;  // runs once, from the chosen sink

    void on_publish(int data_id, const uint8_t* data, unsigned int length, bool flag) override {
        RecordingLink::on_publish(data_id, data, length, flag);
        from(Sink::publish);
    }
    void on_history(const uint8_t* data, unsigned int length) override {
        RecordingLink::on_history(data, length);
        from(Sink::history);
    }
    bool on_rules(const std::vector<rule_value>& rules) override {
        const bool raised = RecordingLink::on_rules(rules);
        from(Sink::rules);
        return raised;
    }

private:
    void from(Sink which) {
        if (which != sink || !call_back) return;
        auto once = std::move(call_back);
        call_back = nullptr;
        once();
    }
};

struct Rig {
    norv::MemoryLine line;
    ReentrantLink link{&line};
    Pelmora device;

    Rig() {
        NorvFramework::attach(device, &link);
        device.InitV(nullptr, 7, Json::Value());
        device.set_clock(&test::read_fake_now);
        Json::Value settings;
        settings["appSetting"]["b_mode"] = 0;  // rules every cycle
        device.InitSetting(settings);
    }

    void poll_cycle() {
        device.RefreshStatus();
        for (Bytes answer : test::cycle_answers())
            device.process(answer.data(), static_cast<unsigned int>(answer.size()));
    }
};

enum class Thread { same, other };

struct Case {
    ReentrantLink::Sink sink;
    Thread thread;
};

std::string case_name(const testing::TestParamInfo<Case>& param) {
    static const char* const kSinkNames[] = {"publish", "history", "rules"};
    return std::string(kSinkNames[static_cast<int>(param.param.sink)]) +
           (param.param.thread == Thread::same ? "_same_thread" : "_other_thread");
}

class CallBackTest : public testing::TestWithParam<Case> {};

// Each call-back would wait forever for a lock the closing thread held.
TEST_P(CallBackTest, DeviceServesCallsFromItsSinks) {
    const Case c = GetParam();
    Rig rig;
    testing::internal::CaptureStdout();
    std::string document;
    int write_result = -9;
    auto call_back = [&] {
        const uint16_t in[2] = {100, 7};
        int out_len = 0;
        write_result = rig.device.DeviceIoControl(206, in, 4, nullptr, 0, out_len);
        document.assign(64 * 1024, '\0');
        rig.device.DeviceIoControl(801, nullptr, 0, document.data(), static_cast<int>(document.size()), out_len);
        document.resize(static_cast<std::size_t>(out_len));
        rig.device.RefreshStatus();
    };
    rig.link.sink = c.sink;
    rig.link.call_back = [&] {
        if (c.thread == Thread::same) {
            call_back();
        } else {
            std::thread other(call_back);
            other.join();
        }
    };
    rig.poll_cycle();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(write_result, 0);
    // The document rendered from inside the hand-over is the cycle just closed: step 13's
    // first register (30000) is 0x0D00 = 3328, 332.8 in single precision.
    EXPECT_NE(document.find(":332.79998779296875,"), std::string::npos) << document.substr(0, 200);
    // After the cycle's ten requests: the write (function 6), then a new cycle's first read.
    const auto& sent = rig.line.sent();
    ASSERT_EQ(sent.size(), 12u);
    EXPECT_EQ(sent[10][1], 6);
    EXPECT_EQ(sent[11], test::read_request(2, 10000, 31));
    // The close itself went everywhere, once.
    EXPECT_EQ(rig.link.publications.size(), 1u);
    EXPECT_EQ(rig.link.history.size(), 1u);
    ASSERT_EQ(rig.link.rule_batches.size(), 1u);
    EXPECT_EQ(rig.link.rule_batches[0].size(), 30u);
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, CallBackTest,
    testing::Values(Case{ReentrantLink::Sink::publish, Thread::same}, Case{ReentrantLink::Sink::history, Thread::same},
                    Case{ReentrantLink::Sink::rules, Thread::same}, Case{ReentrantLink::Sink::publish, Thread::other},
                    Case{ReentrantLink::Sink::history, Thread::other}, Case{ReentrantLink::Sink::rules, Thread::other}),
    case_name);

// A cache load from inside a sink closes a cycle too: it goes out after the one being handed
// over, whole, and each close has its own 30 rules.
TEST(CallBack, CacheLoadFromASinkFollowsTheCloseInProgress) {
    for (auto sink : {ReentrantLink::Sink::publish, ReentrantLink::Sink::rules}) {
        Rig rig;
        // The polled cycle sets 10064 (its alarm bits alternate from set); the cache clears it.
        Bytes cached(235, 0);
        bool loaded = false;
        rig.link.sink = sink;
        rig.link.call_back = [&] { loaded = rig.device.LoadFromCache(cached.data(), 235); };
        testing::internal::CaptureStdout();
        rig.poll_cycle();
        testing::internal::GetCapturedStdout();

        EXPECT_TRUE(loaded);
        ASSERT_EQ(rig.link.publications.size(), 2u);
        EXPECT_EQ(rig.link.publications[0].bytes[35], 1);
        EXPECT_EQ(rig.link.publications[1].bytes[35], 0);
        EXPECT_EQ(rig.link.history.size(), 2u);
        ASSERT_EQ(rig.link.rule_batches.size(), 2u);
        for (const auto& batch : rig.link.rule_batches) {
            ASSERT_EQ(batch.size(), 30u);
            EXPECT_EQ(batch.front().sequence, 1);
            EXPECT_EQ(batch.back().sequence, 30);
        }
        EXPECT_TRUE(rig.link.rule_batches[0][0].state);
        EXPECT_FALSE(rig.link.rule_batches[1][0].state);
    }
}

// Cache loads beside polling: as safe as polled cycles, every close handed over whole.
TEST(Concurrency, CacheLoadsBesidePolling) {
    Rig rig;
    constexpr int kCycles = 100;
    testing::internal::CaptureStdout();
    std::thread poller([&] {
        for (int i = 0; i < kCycles; ++i) rig.poll_cycle();
    });
    Bytes cached(235, 0);
    for (int i = 0; i < kCycles; ++i) rig.device.LoadFromCache(cached.data(), 235);
    poller.join();
    const std::string log = testing::internal::GetCapturedStdout();

    // A cache load may cut into a cycle (it resets the exchange), so not every poll closes.
    // Every cache load closes: handed over, or, when the thread handing over fell eight closes
    // behind (a slow machine), said to be left out. None goes missing unsaid.
    const std::size_t closes = rig.link.publications.size();
    std::size_t left_out = 0;
    for (std::size_t at = log.find("the oldest is not handed over"); at != std::string::npos;
         at = log.find("the oldest is not handed over", at + 1))
        ++left_out;
    EXPECT_GE(closes + left_out, static_cast<std::size_t>(kCycles));
    EXPECT_EQ(rig.link.history.size(), closes);
    ASSERT_EQ(rig.link.rule_batches.size(), closes);
    for (const auto& batch : rig.link.rule_batches) {
        ASSERT_EQ(batch.size(), 30u);
        for (std::size_t i = 0; i < batch.size(); ++i) ASSERT_EQ(batch[i].sequence, i + 1);
    }
}

}  // namespace
