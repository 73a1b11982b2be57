// The controller's request channel: buffers, results and what each code changes.
#include <cstring>
#include <thread>

#include "standin/framework_access.h"
#include "tests/support/device_harness.h"
#include "tests/support/quiet_stdout.h"

using test::Bytes;
using test::Harness;

namespace {

struct Call {
    int result;
    int out_len;
    std::string log;
};

Call call(Harness& h, int code, const void* in, int in_len, void* out, int out_size, int out_len_before = -7) {
    int out_len = out_len_before;
    testing::internal::CaptureStdout();
    const int result = h.io(code, in, in_len, out, out_size, out_len);
    return {result, out_len, testing::internal::GetCapturedStdout()};
}

void complete_cycle(Harness& h) {
    test::QuietStdout quiet;
    h.device.RefreshStatus();
    for (const Bytes& answer : test::cycle_answers()) h.feed(answer);
}

TEST(IoControl, EveryCodeLogsFirst) {
    for (int code : {206, 210, 310, 320, 801, 803, 500, -1}) {
        Harness h;
        char out[16] = {};
        const Call c = call(h, code, nullptr, 0, out, 0);
        const std::string line = "Pelmora::DeviceIoControl " + std::to_string(code) + "\n";
        EXPECT_EQ(c.log.rfind(line, 0), 0u) << c.log;
    }
}

TEST(IoControl, DocumentTextAndItsBufferRule) {
    Harness h;
    char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    Call c = call(h, 801, nullptr, 0, out, 8);
    EXPECT_EQ(c.result, 0);  // nothing rendered yet: the text of a null document
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(c.out_len)), "null\n");

    complete_cycle(h);
    const std::string text = h.document_text();
    ASSERT_GT(text.size(), 100u);
    EXPECT_EQ(text.back(), '\n');
    std::string small(text.size() - 1, '#');
    c = call(h, 801, nullptr, 0, small.data(), static_cast<int>(small.size()));
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out_len, static_cast<int>(text.size()));
    EXPECT_EQ(small, std::string(text.size() - 1, '#'));
    c = call(h, 801, nullptr, 0, nullptr, 1 << 20);  // a null buffer holds nothing
    EXPECT_EQ(c.result, -1);
}

TEST(IoControl, DocumentRenderedOncePerClosedCycle) {
    Harness h;
    complete_cycle(h);
    const std::string first = h.document_text();
    // A new status block arrives but no cycle closes: the document stays as rendered.
    h.device.RefreshStatus();
    h.feed(test::bits_answer(std::vector<uint8_t>(31, 1)));
    EXPECT_EQ(h.document_text(), first);

    test::fake_now() += boost::posix_time::seconds(1);
    complete_cycle(h);
    test::fake_now() -= boost::posix_time::seconds(1);
    EXPECT_NE(h.document_text(), first);  // the update time moved on
}

TEST(IoControl, TextFollowsARenderMadeBy803) {
    Harness h;
    complete_cycle(h);
    const std::string first = h.document_text();
    test::fake_now() += boost::posix_time::seconds(1);
    complete_cycle(h);
    test::fake_now() -= boost::posix_time::seconds(1);
    unsigned char address[sizeof(void*)];
    call(h, 803, nullptr, 0, address, sizeof(address));  // renders the new cycle
    const std::string second = h.document_text();
    EXPECT_NE(second, first);
    EXPECT_NE(second.find("14:5:8"), std::string::npos);  // the new update time, 2026-3-9 14:5:8
}

// Closes within one second of each other (a fast line, or a cache load right after a cycle)
// each reach the document, and its update-time text stays whole seconds.
TEST(IoControl, EveryCloseIsRendered) {
    Harness h;
    complete_cycle(h);
    const std::string first = h.document_text();
    Bytes record(h.record_bytes(), h.record_bytes() + 235);
    record[68] = 0x99;  // 30000 = 0x0899 = 2201: 220.100006103515625
    record[69] = 0x08;
    {
        test::QuietStdout quiet;
        h.device.LoadFromCache(record.data(), 235);  // same second as the cycle
    }
    const std::string second = h.document_text();
    EXPECT_NE(second, first);
    EXPECT_NE(second.find(":220.10000610351562,"), std::string::npos);
    EXPECT_NE(second.find("\"\\u66f4\\u65b0\\u65f6\\u95f4\":\"2026-3-9 14:5:7\""), std::string::npos);

    complete_cycle(h);  // and back to the polled values, still in the same second
    EXPECT_EQ(h.document_text(), first);
}

// 803 hands out a writable document: the next 801 writes what the document now holds.
TEST(IoControl, TextAfter803FollowsTheDocument) {
    Harness h;
    complete_cycle(h);
    h.document_text();  // keeps a text
    Json::Value* document = nullptr;
    ASSERT_EQ(call(h, 803, nullptr, 0, &document, sizeof(document)).result, 0);
    (*document)["整机数据-输入A相电压"] = "changed by the controller";
    EXPECT_NE(h.document_text().find("\"changed by the controller\""), std::string::npos);
}

// jsoncpp's reader throws past its nesting limit; the controller gets -1, not an exception.
TEST(IoControl, DeeplyNestedJsonIsRefused) {
    const std::string nested = std::string(1100, '[') + std::string(1100, ']');
    for (int code : {310, 320}) {
        Harness h;
        Json::Value settings;
        settings["appSetting"]["b_mode"] = 2;
        {
            test::QuietStdout quiet;
            h.device.InitSetting(settings);
        }
        Call c{};
        EXPECT_NO_THROW(c = call(h, code, nested.data(), static_cast<int>(nested.size()), nullptr, 0));
        EXPECT_EQ(c.result, -1) << code;
        EXPECT_TRUE(h.link.io_controls.empty());
    }
}

// A write that cannot go out is said so; the call still returns 0 and the result stays pending.
TEST(IoControl, UnsentWriteIsLogged) {
    struct Case {
        int code;
        std::vector<uint16_t> in;
        int unit;
    };
    // clang-format off
    for (const Case& c : {Case{206, {100, 7}, 1}, Case{210, {100, 1, 2}, 1}, Case{206, {100, 7}, 0}}) {
        Harness h;
        if (c.unit == 1) h.link.set_transport(nullptr);  // no port at all
        else NorvFramework::set_unit_address(h.device, 300);               // no such unit on a Modbus line
        const Call r = call(h, c.code, c.in.data(), static_cast<int>(2 * c.in.size()), nullptr, 0);
        EXPECT_EQ(r.result, 0);
        EXPECT_NE(r.log.find("Pelmora::DeviceIoControl " + std::to_string(c.code) + ": the write was not sent\n"),
                  std::string::npos)
            << r.log;
        EXPECT_EQ(h.device.control_result(), -1);
        EXPECT_TRUE(h.line.sent().empty());
    }
    // clang-format on
    Harness sent;
    const uint16_t in[2] = {100, 7};
    EXPECT_EQ(call(sent, 206, in, 4, nullptr, 0).log.find("not sent"), std::string::npos);
}

TEST(IoControl, DocumentByReference) {
    Harness h;
    complete_cycle(h);
    unsigned char out[sizeof(void*)] = {};
    Call c = call(h, 803, nullptr, 0, out, static_cast<int>(sizeof(void*)) - 1);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out_len, static_cast<int>(sizeof(void*)));
    c = call(h, 803, nullptr, 0, out, sizeof(out));
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out_len, static_cast<int>(sizeof(void*)));
    const Json::Value* document = nullptr;
    std::memcpy(&document, out, sizeof(document));
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->isObject());
    EXPECT_TRUE(document->isMember("更新时间"));
}

TEST(IoControl, WriteOneRegister) {
    Harness h;
    const uint16_t in[2] = {100, 7};
    const Call c = call(h, 206, in, 4, nullptr, 0);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out_len, -7);  // untouched
    EXPECT_EQ(h.device.current_command(), 206);
    EXPECT_EQ(h.device.control_result(), -1);
    EXPECT_EQ(h.device.expected_echo(), 7);
    EXPECT_EQ(h.last_sent(), test::with_crc({1, 6, 0, 100, 0, 7}));
}

TEST(IoControl, WriteSeveralRegistersTakesWholeValues) {
    const uint8_t in[8] = {0x20, 0x01, 0x0A, 0x00, 0x0B, 0x00, 0x0C, 0x00};  // start 0x0120, 10, 11, 12
    for (int in_len : {8, 7}) {
        Harness h;
        const Call c = call(h, 210, in, in_len, nullptr, 0);
        EXPECT_EQ(c.result, 0);
        const Bytes want = in_len == 8 ? test::with_crc({1, 16, 0x01, 0x20, 0, 3, 6, 0, 10, 0, 11, 0, 12})
                                       : test::with_crc({1, 16, 0x01, 0x20, 0, 2, 4, 0, 10, 0, 11});
        EXPECT_EQ(h.last_sent(), want) << in_len;
        EXPECT_EQ(h.device.expected_echo(), in_len == 8 ? 3 : 2);
    }
}

TEST(IoControl, ShortOrMissingInputChangesNothing) {
    const std::vector<uint16_t> many(125, 1);
    struct Case {
        int code;
        const void* in;
        int in_len;
        // clang-format off
    } cases[] = {
        {206, many.data(), 3},   {206, nullptr, 4},        {206, many.data(), -4},
        // clang-format on
        {210, many.data(), 3},
        {210, many.data(), 2},
        {210, nullptr, 8},
        {210, many.data(), 250},  // 124 values: more than one write can carry
        {310, nullptr, 5},
        {320, nullptr, 5},
        {310, "{}", -1},
    };
    for (const Case& c : cases) {
        Harness h;
        h.device.RefreshStatus();
        const Call result = call(h, c.code, c.in, c.in_len, nullptr, 0);
        EXPECT_EQ(result.result, -1) << c.code << " " << c.in_len;
        EXPECT_EQ(h.device.current_command(), 11);
        EXPECT_EQ(h.device.expected_echo(), -1);
        EXPECT_EQ(h.line.sent().size(), 1u);
    }
    Harness h;  // the most one write carries is fine
    EXPECT_EQ(call(h, 210, many.data(), 248, nullptr, 0).result, 0);
    EXPECT_EQ(h.device.expected_echo(), 123);
}

TEST(IoControl, JsonRequests) {
    struct Case {
        int code;
        int b_mode;
        const char* text;
        int result;
        bool passed_on;
        // clang-format off
    } cases[] = {
        {310, 1, R"({"signal_id": 12})", 0, true},
        // clang-format on
        {310, 1, "not json", -1, false},
        {310, 1, "null", 0, true},
        {310, 1, "[1, 2]", -1, false},  // no signal id in anything but an object
        {310, 1, "\"text\"", -1, false},
        {320, 1, "not json", 0, true},  // mode 1 does not parse
        {320, 2, "not json", -1, false},
        {320, 2, R"({"signal_id": "a7"})", 0, true},
        {320, 2, R"({"signal_id": {"x": 1}})", -1, false},
        {320, 2, R"({"signal_id": [1]})", -1, false},
    };
    for (const Case& c : cases) {
        Harness h;
        h.link.io_control_result = 0;
        {
            test::QuietStdout quiet;
            h.device.InitSetting(Json::Value(Json::objectValue));
            if (c.b_mode != 1) {
                Json::Value settings;
                settings["appSetting"]["b_mode"] = c.b_mode;
                h.device.InitSetting(settings);
            }
        }
        const Call r = call(h, c.code, c.text, static_cast<int>(std::strlen(c.text)), nullptr, 0);
        EXPECT_EQ(r.result, c.result) << c.code << " " << c.text;
        EXPECT_EQ(h.link.io_controls.size(), c.passed_on ? 1u : 0u) << c.text;
        // A request that is refused changes nothing.
        EXPECT_EQ(h.device.current_command(), c.passed_on ? c.code : 0) << c.text;
        EXPECT_EQ(h.device.control_result(), -1);
    }
}

TEST(IoControl, OtherCodesReportTheControlResultThenPassOn) {
    Harness h;
    h.link.io_control_result = 42;
    int32_t out = 99;
    Call c = call(h, 500, nullptr, 0, &out, 4);
    EXPECT_EQ(c.result, 42);
    EXPECT_EQ(c.out_len, 4);
    EXPECT_EQ(out, -1);
    ASSERT_EQ(h.link.io_controls.size(), 1u);
    EXPECT_EQ(h.link.io_controls[0].code, 500);

    const uint16_t in[2] = {100, 500};
    call(h, 206, in, 4, nullptr, 0);
    h.feed(test::write_answer(6, 100, 500));
    c = call(h, 7, nullptr, 0, &out, 4);
    EXPECT_EQ(out, 1);

    out = 99;
    c = call(h, 500, nullptr, 0, &out, 3);
    EXPECT_EQ(c.out_len, 0);
    EXPECT_EQ(out, 99);
    c = call(h, 500, nullptr, 0, nullptr, 4);
    EXPECT_EQ(c.out_len, 0);
}

TEST(IoControl, DevicesShareNothing) {
    Harness a, b;
    const uint16_t in[2] = {100, 7};
    call(a, 206, in, 4, nullptr, 0);
    complete_cycle(a);
    EXPECT_EQ(b.device.control_result(), -1);
    EXPECT_EQ(b.device.expected_echo(), -1);
    EXPECT_TRUE(b.line.sent().empty());
    EXPECT_TRUE(b.link.publications.empty());
    for (std::size_t i = 0; i < 235; ++i) ASSERT_EQ(b.record_bytes()[i], 0);
}

// Polls on one thread while another reads the document and writes: run under
// ThreadSanitizer this must stay silent. The poller feeds read answers only, never a write's
// echo, and it feeds them faster than any line would: a write that lands in a cycle, or a
// holder of the line that is held up while the poller's bytes pile up past the queue, costs
// cycles. So writes come in the first half only, and the second half, which still renders and
// hands out beside the polling, begins once they are over: every cycle of it publishes.
TEST(Concurrency, PollingBesideDocumentRequestsAndWrites) {
    Harness h;
    const auto answers = test::cycle_answers();
    constexpr int kCycles = 200;
    std::atomic<int> cycles_fed{0};
    std::atomic<bool> writes_over{false};
    {
        test::QuietStdout quiet;
        std::thread poller([&] {
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                if (cycle == kCycles / 2)
                    while (!writes_over) std::this_thread::yield();
                h.device.RefreshStatus();
                for (const Bytes& answer : answers) h.feed(answer);
                ++cycles_fed;
            }
        });
        std::string text(64 * 1024, '\0');
        unsigned char address[sizeof(void*)];
        const uint16_t in[2] = {3, 4};
        int rounds = 0;
        int written_at = -2;
        while (cycles_fed < kCycles || rounds < 10) {
            int out_len = 0;
            EXPECT_EQ(h.io(801, nullptr, 0, text.data(), static_cast<int>(text.size()), out_len), 0);
            h.io(803, nullptr, 0, address, sizeof(address), out_len);
            const int fed = cycles_fed;
            if (fed >= kCycles / 2) {
                writes_over = true;
            } else if (fed - written_at >= 2) {
                h.io(206, in, 4, nullptr, 0, out_len);
                written_at = fed;
            }
            ++rounds;
        }
        poller.join();
    }
    EXPECT_GE(h.link.publications.size(), static_cast<std::size_t>(kCycles / 2));
}

// Renders on one thread while another writes the 801 text and a third completes writes and
// reads their result: ThreadSanitizer sees any of these unguarded.
TEST(Concurrency, RenderBesideTextAndWriteAnswers) {
    Harness h;
    const auto answers = test::cycle_answers();
    std::atomic<bool> done{false};
    {
        test::QuietStdout quiet;
        std::thread poller([&] {
            for (int cycle = 0; cycle < 100; ++cycle) {
                h.device.RefreshStatus();
                for (const Bytes& answer : answers) h.feed(answer);
                const uint16_t in[2] = {100, static_cast<uint16_t>(cycle)};
                int out_len = 0;
                h.io(206, in, 4, nullptr, 0, out_len);
                h.feed(test::write_answer(6, 100, static_cast<uint16_t>(cycle)));
            }
            done = true;
        });
        auto reader = [&] {
            std::string text(64 * 1024, '\0');
            while (!done) {
                int out_len = 0;
                h.io(801, nullptr, 0, text.data(), static_cast<int>(text.size()), out_len);
                const int result = h.device.control_result();
                EXPECT_TRUE(result == -1 || result == 1) << result;
            }
        };
        std::thread first(reader), second(reader);
        poller.join();
        first.join();
        second.join();
    }
    EXPECT_EQ(h.link.publications.size(), 100u);
    EXPECT_EQ(h.device.control_result(), 1);
}

}  // namespace
