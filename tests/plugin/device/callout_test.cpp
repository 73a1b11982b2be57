// The controller may call back into the device from inside what the device hands it
// (publication, history, alarm rules), on the same thread or by waiting for another one.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "standin/framework_access.h"
#include "tests/support/device_harness.h"
#include "tests/support/quiet_stdout.h"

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
    const test::QuietStdout quiet;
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
        const test::QuietStdout quiet;
        rig.poll_cycle();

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

// A line that answers inside the send, as a loop-back or a test port does: the answer reaches
// process() on the sending thread before SendData has returned.
class AnsweringLine : public norv::MemoryLine {
public:
    Pelmora* device = nullptr;
    std::function<void()> inside_send;  // runs once, inside the next send, before the answer

    long write(const uint8_t* data, std::size_t length) override {
        const long sent = MemoryLine::write(data, length);
        if (inside_send) {
            auto once = std::move(inside_send);
            inside_send = nullptr;
            once();
        }
        Bytes answer = answer_to(data[1]);
        device->process(answer.data(), static_cast<unsigned int>(answer.size()));
        return sent;
    }

private:
    Bytes answer_to(uint8_t function) {
        if (function == 6) return Bytes(sent().back());  // a write's echo is its request
        const Bytes answer = test::cycle_answers()[reads_ % 10];
        ++reads_;
        return answer;
    }
    std::size_t reads_ = 0;
};

struct LoopBackRig {
    AnsweringLine line;
    norv::RecordingLink link{&line};
    Pelmora device;

    LoopBackRig() {
        line.device = &device;
        NorvFramework::attach(device, &link);
        device.InitV(nullptr, 7, Json::Value());
        device.set_clock(&test::read_fake_now);
    }
};

// One poll tick runs the whole cycle from inside the sends: ten reads in order, one close,
// handed over once the tick's own send has returned.
TEST(LoopBack, WholeCycleAnsweredInsideTheSends) {
    LoopBackRig rig;
    EXPECT_EQ(rig.device.RefreshStatus(), 1);

    const auto& sent = rig.line.sent();
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[0], test::read_request(2, 10000, 31));
    EXPECT_EQ(sent[1], test::read_request(2, 10064, 33));
    EXPECT_EQ(sent[2], test::read_request(4, 30000, 40));
    EXPECT_EQ(sent[9], test::read_request(4, 30099, 21));
    ASSERT_EQ(rig.link.publications.size(), 1u);
    EXPECT_EQ(rig.link.history.size(), 1u);
    EXPECT_EQ(rig.link.rule_batches.size(), 1u);
    // 10064 (record byte 35) is the alarm block's first bit, set in its answer; 30000 (bytes
    // 68 and 69, little-endian) is step 13's first register, 0x0D00.
    const Bytes& record = rig.link.publications[0].bytes;
    EXPECT_EQ(record[35], 1);
    EXPECT_EQ(record[68], 0x00);
    EXPECT_EQ(record[69], 0x0D);
}

// A cache load made from inside the tick's first send closes a cycle on the line: it goes
// out as soon as that send has returned, before the polled cycle it preceded.
TEST(LoopBack, CacheLoadInsideTheSendIsHandedOverWhenItReturns) {
    LoopBackRig rig;
    const Bytes cached(235, 0);
    bool loaded = false;
    rig.line.inside_send = [&] { loaded = rig.device.LoadFromCache(cached.data(), 235); };
    const test::QuietStdout quiet;
    rig.device.RefreshStatus();

    EXPECT_TRUE(loaded);
    ASSERT_EQ(rig.link.publications.size(), 2u);
    EXPECT_EQ(rig.link.publications[0].bytes[35], 0);
    EXPECT_EQ(rig.link.publications[1].bytes[35], 1);
    EXPECT_EQ(rig.link.history.size(), 2u);
    EXPECT_EQ(rig.link.rule_batches.size(), 2u);
}

// Writes whose echo comes inside the send are settled by the time I/O control returns.
TEST(LoopBack, WriteAnsweredInsideTheSend) {
    LoopBackRig rig;
    const test::QuietStdout quiet;
    const uint16_t in[2] = {100, 7};
    int out_len = 0;
    EXPECT_EQ(rig.device.DeviceIoControl(206, in, 4, nullptr, 0, out_len), 0);

    ASSERT_EQ(rig.line.sent().size(), 1u);
    EXPECT_EQ(rig.line.sent()[0], norv::rtu::with_crc({1, 6, 0x00, 0x64, 0x00, 0x07}));
    EXPECT_EQ(rig.device.control_result(), Pelmora::kWriteConfirmed);
}

// A close that comes just as the thread handing closes over finds the queue empty must not
// wait for a close that never comes: it is handed over by its own thread. The seam starts that
// close at the very moment and gives it a while to get through (it cannot, while the role is
// given up under the lock that found the queue empty).
TEST(Concurrency, CloseMeetingTheEndOfAHandOverIsNotLeftWaiting) {
    struct Meeting {
        Rig rig;
        Bytes cached = Bytes(235, 0);
        std::thread late;
        std::mutex mutex;
        std::condition_variable changed;
        bool late_done = false;
    } m;
    m.rig.device.set_hand_over_seam(
        [](void* context) {
            auto& meeting = *static_cast<Meeting*>(context);
            if (meeting.late.joinable()) return;
            meeting.late = std::thread([&meeting] {
                meeting.rig.device.LoadFromCache(meeting.cached.data(), 235);
                std::lock_guard<std::mutex> lock(meeting.mutex);
                meeting.late_done = true;
                meeting.changed.notify_all();
            });
            std::unique_lock<std::mutex> lock(meeting.mutex);
            meeting.changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return meeting.late_done; });
        },
        &m);
    const test::QuietStdout quiet;
    m.rig.device.LoadFromCache(m.cached.data(), 235);
    m.late.join();
    m.rig.device.set_hand_over_seam(nullptr, nullptr);

    EXPECT_EQ(m.rig.link.publications.size(), 2u);
    EXPECT_EQ(m.rig.link.history.size(), 2u);
}

// Settings applied again while polling: the alarm rules read the mode on the polling thread
// while another thread writes it. ThreadSanitizer sees it if the mode is a plain integer.
TEST(Concurrency, SettingsAppliedWhilePolling) {
    Rig rig;
    const test::QuietStdout quiet;
    std::thread poller([&] {
        for (int i = 0; i < 50; ++i) rig.poll_cycle();
    });
    for (int i = 0; i < 50; ++i) {
        Json::Value settings;
        settings["appSetting"]["b_mode"] = i % 2;
        rig.device.InitSetting(settings);
    }
    poller.join();
    EXPECT_EQ(rig.link.publications.size(), 50u);
    EXPECT_EQ(rig.device.b_mode(), 1);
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
