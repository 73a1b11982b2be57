// A line that carries bytes at the pace of 9600 Bd, as a USB-RS485 adapter does: answers
// that come late or behind a burst of noise are never taken for the next request's (Modbus
// RTU answers carry no transaction id), and noise in front of an answer costs no timeout.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr int kCycles = 3;

struct PacedCase {
    const char* label;
    int baud;
    std::vector<std::string> sim_args;
    bool times_out;  // else: no timeout at all
    bool resyncs;    // answers found behind noise
};

void PrintTo(const PacedCase& c, std::ostream* out) { *out << c.label; }

class PacedLine : public testing::TestWithParam<PacedCase> {};

TEST_P(PacedLine, EveryDocumentIsTheImagesAndTheCountersTellWhatHappened) {
    const PacedCase& c = GetParam();
    const Json::Value& clean = clean_document();
    ASSERT_TRUE(clean.isObject()) << "no clean document to compare with";

    // host_command's answer timeout is 1000 ms.
    std::vector<std::string> args = {"--cycles", std::to_string(kCycles), "--baud", std::to_string(c.baud),
                                     "--sim-arg=--pace"};
    for (const std::string& a : c.sim_args) args.push_back("--sim-arg=" + a);
    const Finished run = e2e::run(host_command(args));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;

    const auto documents = json_lines(run.out);
    ASSERT_EQ(documents.size(), static_cast<std::size_t>(kCycles)) << run.err;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE("document " + std::to_string(i));
        const Json::Value& doc = documents[i];
        // Same-sized neighbours that a late answer would swap: 30081 (0x2702) and 30085 (0)
        // answer 13 bytes each, 30089 (0x01C0) and 30090 (0) 7 bytes each.
        EXPECT_EQ(doc["整机告警位-并机连线故障"], "正常") << "30085 bit 1 is clear";
        EXPECT_EQ(doc["整机告警位-逆变晶闸管短路故障"], "正常") << "30085 bit 13 is clear";
        EXPECT_EQ(doc["整机状态位-维修旁路空开状态"], "断开") << "30081 bit 13 is set";
        EXPECT_EQ(doc["整机系统状态-序列号注册位"], "已注册") << "30089 bit 8 is set";
        EXPECT_TRUE(without_time(doc) == clean) << "differs from the clean line's document";
    }

    const auto counters = final_counters(run.err);
    EXPECT_EQ(counters.at("cycles"), kCycles) << run.err;
    if (c.times_out) {
        EXPECT_GT(counters.at("timeouts"), 0) << run.err;
    } else {
        EXPECT_EQ(counters.at("timeouts"), 0) << run.err;
    }
    if (c.resyncs) {
        EXPECT_GT(counters.at("resynced"), 0) << run.err;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    E2e, PacedLine,
    testing::Values(
        // A request takes 8 ms at 9600 Bd and the frame gap 4 ms: every third answer starts
        // 60 ms before the timeout, so the 85 bytes of 30000-30039 (88 ms) are still arriving
        // when it expires; the short answers are in time.
        PacedCase{"late_answers", 9600, {"--delay-every=3", "--delay-ms=928"}, true, false},
        // At 1200 Bd a request takes 67 ms and the frame gap 29 ms: every sixth answer starts
        // 50 ms after the timeout, inside the quiet wait (29 ms and 108 ms for the 13 bytes
        // of 30081-30084), and is not taken for the answer to the same-sized 30085-30088.
        PacedCase{"answers_starting_after_the_timeout", 1200, {"--delay-every=6", "--delay-ms=954"}, true, false},
        // 2048 bytes of noise take 2.1 s: the timeout expires in the middle of it.
        PacedCase{"long_noise_bursts", 9600, {"--noise-every=7", "--noise-bytes=2048"}, true, false},
        // 256 bytes take 0.27 s: the answer behind them is found within the timeout.
        PacedCase{"short_noise_bursts", 9600, {"--noise-every=3", "--noise-bytes=256"}, false, true}),
    [](const testing::TestParamInfo<PacedCase>& param) { return std::string(param.param.label); });
// clang-format on

}  // namespace
}  // namespace e2e
