// What went wrong, in the user's words: the refused request named with its function, start
// and count, on its own line, on the status line and in --dump; --dump marks timeouts and
// CRC failures.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

// The parallel-system block is 30060 to 30067: 8 registers with function 4.
constexpr const char* kRefusal = "exception 02 illegal data address on read input registers 30060+8";

TEST(Diagnosis, ARefusedRequestIsNamedOnceAndOnTheStatusLine) {
    const Finished run = e2e::run(host_command({"--cycles", "2", "--deadline", "4", "--sim-arg=--exception-at=30061"}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(occurrences(run.err, "pelmora-host: unit 1: " + std::string(kRefusal) + "\n"), 1u)
        << "said when it first happens, not every cycle: " << run.err;
    const auto lines = text_lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" exceptions (last: " + std::string(kRefusal) + ")"), std::string::npos)
        << lines.back();
}

TEST(Diagnosis, DumpMarksRefusalsTimeoutsAndCrcFailures) {
    // Request 3 of each cycle is refused; of the others every 4th is lost, every 5th garbled.
    const Finished run =
        e2e::run(host_command({"--cycles", "2", "--dump", "--timeout", "300", "--sim-arg=--exception-at=30060",
                               "--sim-arg=--drop-every=4", "--sim-arg=--bad-crc-every=5", "--deadline", "6"}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    const auto lines = text_lines(run.err);
    std::size_t refusals = 0, timeouts = 0, crc = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find(" ! " + std::string(kRefusal)) != std::string::npos) {
            ++refusals;
            // Right after the bytes of the answer that carried it.
            ASSERT_GT(i, 0u);
            EXPECT_NE(lines[i - 1].find(" < "), std::string::npos) << lines[i - 1];
        }
        if (line.find(" ! no answer within 300 ms") != std::string::npos) ++timeouts;
        if (line.find(" ! answer refused: bad CRC") != std::string::npos) ++crc;
    }
    const auto counters = final_counters(run.err);
    EXPECT_GT(refusals, 0u) << run.err;
    EXPECT_EQ(refusals, static_cast<std::size_t>(counters.at("exceptions")));
    EXPECT_EQ(timeouts, static_cast<std::size_t>(counters.at("timeouts")));
    EXPECT_EQ(crc, static_cast<std::size_t>(counters.at("CRC errors")));
    EXPECT_GT(timeouts, 0u);
    EXPECT_GT(crc, 0u);
}

}  // namespace
}  // namespace e2e
