// Out of memory at every allocation an entry makes: the controller gets an error result, never
// an exception, and the device works again once memory is back.
#include <json/writer.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "plugin/device/pelmora_provider.h"
#include "tests/support/device_harness.h"
#include "tests/support/quiet_stdout.h"

namespace {

// Allocations left before operator new fails; negative: never.
std::atomic<long> g_allocations_left{-1};
std::atomic<bool> g_failed{false};

void* allocate(std::size_t size) {
    long left = g_allocations_left.load();
    while (left >= 0) {
        if (left == 0) {
            g_failed = true;
            throw std::bad_alloc();
        }
        if (g_allocations_left.compare_exchange_weak(left, left - 1)) break;
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using test::Bytes;
using test::Harness;

// Runs `entry` failing the 1st, 2nd, ... allocation, until a run makes it through. `entry`
// gets a fresh device each time; `works` then checks that device with memory back.
void at_every_allocation(const std::function<void(Harness&)>& prepare, const std::function<void(Harness&)>& entry,
                         const std::function<void(Harness&)>& works) {
    long failures = 0;
    {
        test::QuietStdout quiet;
        for (long n = 0;; ++n) {
            Harness h;
            prepare(h);
            g_failed = false;
            g_allocations_left = n;
            bool escaped = false;
            try {
                entry(h);
            } catch (...) {
                escaped = true;
            }
            g_allocations_left = -1;
            if (escaped) FAIL() << "an exception left the entry when allocation " << n + 1 << " failed";
            works(h);
            if (!g_failed) break;
            ++failures;
            if (testing::Test::HasFailure()) break;
        }
    }
    EXPECT_GT(failures, 0) << "the entry allocates nothing: the test proves nothing";
}

// The answers are made before any allocation is made to fail: only the device's own count.
std::vector<Bytes>& answers() {
    static std::vector<Bytes> cycle = test::cycle_answers();
    return cycle;
}

void poll_cycle(Harness& h) {
    h.device.RefreshStatus();
    for (Bytes& answer : answers()) h.device.process(answer.data(), static_cast<unsigned int>(answer.size()));
}

void mode_zero(Harness& h) {
    answers();
    Json::Value settings;
    settings["appSetting"]["b_mode"] = 0;
    h.device.InitSetting(settings);
}

std::string document(Harness& h) {
    std::string text(64 * 1024, '\0');
    int out_len = 0;
    EXPECT_EQ(h.io(801, nullptr, 0, text.data(), static_cast<int>(text.size()), out_len), 0);
    text.resize(static_cast<std::size_t>(out_len));
    return text;
}

TEST(OutOfMemory, DocumentRender) {
    Harness reference;
    std::string expected;
    {
        test::QuietStdout quiet;
        poll_cycle(reference);
        expected = document(reference);
    }
    static std::string text(64 * 1024, '\0');
    at_every_allocation(
        poll_cycle,
        [](Harness& h) {
            int out_len = 0;
            const int result = h.io(801, nullptr, 0, text.data(), static_cast<int>(text.size()), out_len);
            EXPECT_TRUE(result == 0 || result == -1);
        },
        // A render cut short is made again, whole.
        [&](Harness& h) { EXPECT_EQ(document(h), expected); });
}

// After a whole render, a record that changed in a few rows: the render of what changed is cut
// short wherever it allocates (a text member, the update time, the values put into the kept
// text), and the next 801 is still the text of the new record.
TEST(OutOfMemory, DocumentRenderOfWhatChanged) {
    auto prepare = [](Harness& h) {
        poll_cycle(h);
        document(h);
        Pelmora_Data_t record = h.device.record();
        record.unit_values[0] ^= 0x5A;   // 30000: a number of another length
        record.alarm_bits[2] ^= 1;       // 10066: its text and its AlertArray flag
        record.status_words[1] ^= 0x80;  // a register of text rows
        h.device.LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof record);
    };
    Harness reference;
    std::string expected;
    {
        test::QuietStdout quiet;
        prepare(reference);
        expected = document(reference);
    }
    static std::string text(64 * 1024, '\0');
    at_every_allocation(
        prepare,
        [](Harness& h) {
            int out_len = 0;
            const int result = h.io(801, nullptr, 0, text.data(), static_cast<int>(text.size()), out_len);
            EXPECT_TRUE(result == 0 || result == -1);
        },
        [&](Harness& h) { EXPECT_EQ(document(h), expected); });
}

// A handed-out document: after a record that changed in a few rows and an AlertArray the
// controller replaced with a copy of itself (every kept alarm address gone), 803 renders and
// 801 writes the text, each cut short wherever it allocates (the render given up and made by
// name, the kept members learnt, the text's values); the next 801 is the writer's text of the
// document as it stands, with the new record's values.
Json::Value& handed_out(Harness& h) {
    Json::Value* doc = nullptr;
    int out_len = 0;
    EXPECT_EQ(h.io(803, nullptr, 0, &doc, sizeof doc, out_len), 0);
    return *doc;
}

TEST(OutOfMemory, HandedOutDocument) {
    auto prepare = [](Harness& h) {
        poll_cycle(h);
        Json::Value* doc = &handed_out(h);
        document(h);
        Pelmora_Data_t record = h.device.record();
        record.unit_values[0] ^= 0x5A;  // 30000: a number of another length
        record.alarm_bits[2] ^= 1;      // 10066: its text and its AlertArray flag
        h.device.LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof record);
        (*doc)["AlertArray"] = Json::Value((*doc)["AlertArray"]);
    };
    Harness reference;
    Json::Value expected;
    {
        test::QuietStdout quiet;
        prepare(reference);
        document(reference);
        expected = handed_out(reference);
    }
    static std::string text(64 * 1024, '\0');
    at_every_allocation(
        prepare,
        [](Harness& h) {
            Json::Value* doc = nullptr;
            int out_len = 0;
            const int handed = h.io(803, nullptr, 0, &doc, sizeof doc, out_len);
            EXPECT_TRUE(handed == 0 || handed == -1);
            const int result = h.io(801, nullptr, 0, text.data(), static_cast<int>(text.size()), out_len);
            EXPECT_TRUE(result == 0 || result == -1);
        },
        [&](Harness& h) {
            const std::string now = document(h);
            EXPECT_EQ(now, Json::FastWriter().write(handed_out(h)));
            EXPECT_EQ(handed_out(h), expected);
        });
}

TEST(OutOfMemory, JsonRequest) {
    const std::string request = R"({"signal_id": "整机数据-输入A相电压", "values": [1, 2, {"a": "b"}]})";
    at_every_allocation(
        [](Harness&) {},
        [&](Harness& h) {
            int out_len = 0;
            const int result = h.io(310, request.data(), static_cast<int>(request.size()), nullptr, 0, out_len);
            EXPECT_TRUE(result == 0 || result == -1);
        },
        [&](Harness& h) {
            int out_len = 0;
            EXPECT_EQ(h.io(310, request.data(), static_cast<int>(request.size()), nullptr, 0, out_len), 0);
        });
}

// The close builds 30 rule texts and the sinks copy what they get: whatever fails, the next
// cycle closes and reaches every sink.
TEST(OutOfMemory, CycleClose) {
    at_every_allocation(mode_zero, poll_cycle, [](Harness& h) {
        const std::size_t published = h.link.publications.size();
        poll_cycle(h);
        EXPECT_EQ(h.link.publications.size(), published + 1);
        ASSERT_FALSE(h.link.rule_batches.empty());
        EXPECT_EQ(h.link.rule_batches.back().size(), 30u);
    });
}

TEST(OutOfMemory, CacheLoad) {
    const Bytes record(235, 1);
    at_every_allocation(
        mode_zero, [&](Harness& h) { h.device.LoadFromCache(record.data(), 235); },
        [&](Harness& h) { EXPECT_TRUE(h.device.LoadFromCache(record.data(), 235)); });
}

TEST(OutOfMemory, Settings) {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = "3";
    settings["thresholdSetting"]["a"]["NMAlarmID"] = 1;
    settings["thresholdSetting"]["a"]["ID"] = "2";
    settings["thresholdSetting"]["a"]["SignalNumber"] = 3;
    settings["thresholdSetting"]["a"]["SignalName"] = "A";
    at_every_allocation([](Harness&) {}, [&](Harness& h) { h.device.InitSetting(settings); },
                        [&](Harness& h) {
                            h.device.InitSetting(settings);
                            EXPECT_EQ(h.device.b_mode(), 3);
                            EXPECT_EQ(h.device.threshold_map().at("a"), "1;2;3;");
                        });
}

TEST(OutOfMemory, ProvidersAndDevices) {
    test::QuietStdout quiet;
    for (long n = 0; n < 4; ++n) {
        g_allocations_left = n;
        std::vector<std::shared_ptr<Provider>> providers;
        EXPECT_NO_THROW(providers = get_providers());
        g_allocations_left = -1;
        EXPECT_LE(providers.size(), 1u);
    }
    PelmoraProvider provider;
    g_allocations_left = 0;
    NorvSPDevice* device = nullptr;
    EXPECT_NO_THROW(device = provider.create());
    g_allocations_left = -1;
    EXPECT_EQ(device, nullptr);
}

}  // namespace
