// Every fault the simulator can inject: the host neither crashes nor hangs, every document
// it prints equals the one of a clean line (no bad answer reached the record), and the
// cycles keep completing.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr int kCycles = 4;

struct FaultCase {
    const char* label;
    std::vector<std::string> args;
    const char* counter;  // a counter the fault must have moved, or "" when none shows it
};

// ctest shows the case by its label.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }

class FaultInjection : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjection, DocumentsStayCleanAndCyclesComplete) {
    const FaultCase& c = GetParam();
    const Json::Value& clean = clean_document();
    ASSERT_TRUE(clean.isObject()) << "no clean document to compare with";

    std::vector<std::string> args = {"--cycles", std::to_string(kCycles)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished run = e2e::run(host_command(args));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;

    const auto documents = json_lines(run.out);
    ASSERT_EQ(documents.size(), static_cast<std::size_t>(kCycles));
    for (std::size_t i = 0; i < documents.size(); ++i)
        EXPECT_TRUE(without_time(documents[i]) == clean) << "document " << i << " differs from the clean one";

    const auto counters = final_counters(run.err);
    EXPECT_EQ(counters.at("cycles"), kCycles) << run.err;
    if (*c.counter) {
        EXPECT_GT(counters.at(c.counter), 0) << "the fault never showed: " << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    E2e, FaultInjection,
    testing::Values(FaultCase{"dropped_answers", {"--sim-arg=--drop-every=3"}, "timeouts"},
                    FaultCase{"bad_crc", {"--sim-arg=--bad-crc-every=3"}, "CRC errors"},
                    FaultCase{"exceptions", {"--sim-arg=--exception-every=11"}, "exceptions"},
                    FaultCase{"garbage_before_answers", {"--sim-arg=--garbage-every=3"}, "garbage bytes"},
                    FaultCase{"split_answers", {"--sim-arg=--split-every=2"}, ""},
                    FaultCase{"foreign_requests", {"--sim-arg=--foreign-every=2"}, ""},
                    FaultCase{"rs485_echo", {"--sim-arg=--echo", "--echo"}, ""},
                    FaultCase{
                        "all_at_once",
                        {"--sim-arg=--echo", "--echo", "--sim-arg=--drop-every=7", "--sim-arg=--bad-crc-every=5",
                         "--sim-arg=--garbage-every=9", "--sim-arg=--split-every=2", "--sim-arg=--foreign-every=4"},
                        "CRC errors"}),
    [](const testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.label); });

// An exception is an answer: the request is not sent again, and the cycle ends there.
TEST(FaultInjection, NoResendAfterAnException) {
    // A generous timeout: a resend could only come from an answer that never arrives.
    const Finished run =
        e2e::run(host_command({"--cycles", "3", "--timeout", "2000", "--sim-arg=--exception-every=11"}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto counters = final_counters(run.err);
    EXPECT_GT(counters.at("exceptions"), 0);
    EXPECT_EQ(counters.at("sent"), counters.at("answered") + counters.at("exceptions")) << run.err;
}

// A register the UPS always refuses to give: every cycle ends at that step, none is
// published, and the host keeps polling without resending.
TEST(FaultInjection, AnExceptionInEveryCycleEndsEachCycleThere) {
    // The plug-in's own line for each refused answer, on standard error where the test reads it.
    ChildProcess host(host_command({"--timeout", "2000", "--sim-arg=--exception-at=30080", "--plugin-log", "-"}));
    const auto deadline = Clock::now() + kWatchdog;
    EXPECT_TRUE(host.wait_for_stderr("SPModbus get error", deadline, 3)) << host.err();
    host.send_signal(SIGTERM);
    const Finished stopped = host.finish(deadline);
    ASSERT_FALSE(stopped.killed_by_watchdog) << stopped.err;
    EXPECT_EQ(stopped.exit_status, 128 + SIGTERM);
    EXPECT_TRUE(stopped.out.empty()) << "no cycle completed, so no document";
    const auto counters = final_counters(stopped.err);
    EXPECT_EQ(counters.at("cycles"), 0);
    EXPECT_GE(counters.at("exceptions"), 3);
    // Steps 11 to 14 answered before step 15's exception in every cycle; the request in
    // flight when SIGTERM came may be unanswered.
    EXPECT_LE(counters.at("sent") - counters.at("answered") - counters.at("exceptions"), 1) << stopped.err;
}

}  // namespace
}  // namespace e2e
