// scan: which units answer on a line, at which speed and framing. The simulator hands a master
// whose end of the pseudo-terminal is set otherwise what a real line would: garbage.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

// The settings before the unit's are each left at the first sign, unit 17's garbled answer,
// and the scan ends with the setting at which it answered.
TEST(Scan, FindsTheUnitAtItsSpeedAndFraming) {
    Simulator sim({"--baud", "19200", "--framing", "8E1", "--unit", "17"});
    ASSERT_FALSE(sim.path.empty()) << sim.process.err();
    const Finished run = e2e::run({kHost, "scan", "--port", sim.path, "--unit", "5,17,30"});
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "unit 17 at 19200 Bd 8E1\n");
    const auto said = text_lines(run.err);
    const char* const passed[] = {"9600 Bd 8N1", "9600 Bd 8E1", "9600 Bd 8O1", "9600 Bd 8N2", "19200 Bd 8N1"};
    ASSERT_EQ(said.size(), std::size(passed)) << run.err;
    for (std::size_t i = 0; i < said.size(); ++i) {
        EXPECT_EQ(said[i].rfind(std::string("pelmora-host: ") + passed[i] + ": not this line's speed or framing (", 0),
                  0u)
            << said[i];
        EXPECT_NE(said[i].find("unit 17"), std::string::npos) << "the first sign comes from unit 17: " << said[i];
    }
}

// The usual case, the built-in simulator at 9600 Bd 8N1: every unit that answers is listed,
// and no other setting is tried.
TEST(Scan, ListsEveryUnitThatAnswers) {
    const Finished run = e2e::run({kHost, "scan", "--unit", "1,2,3,4", "--sim-arg=--units=1,3"});
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "unit 1 at 9600 Bd 8N1\nunit 3 at 9600 Bd 8N1\n");
    EXPECT_EQ(run.err, "");
}

TEST(Scan, SaysWhenNothingAnswers) {
    Simulator sim({"--unit", "1"});
    ASSERT_FALSE(sim.path.empty()) << sim.process.err();
    const Finished run = e2e::run({kHost, "scan", "--port", sim.path, "--unit", "9", "--timeout", "20"});
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 3) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pelmora-host: nothing answered on " + sim.path + ": unit 9 asked at 28 speeds and framings\n");
}

}  // namespace
}  // namespace e2e
