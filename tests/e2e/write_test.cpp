// Register writes requested on the command line: made after the first cycle, with the
// frame the register map asks for, and the exit status following the control result.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

struct WriteCase {
    const char* label;
    std::vector<std::string> args;
    const char* frame;  // the request as --dump shows it, without its CRC
    int exit_status;
    const char* report;
};

// ctest shows the case by its label.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.label; }

class RegisterWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(RegisterWrite, ReportsTheControlResult) {
    const WriteCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("--dump");
    const Finished run = e2e::run(host_command(args));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    EXPECT_EQ(json_lines(run.out).size(), 1u) << "the write follows the first completed cycle";
    EXPECT_NE(run.err.find(c.frame), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.report), std::string::npos) << run.err;
}

// 40 = 0x0028, 1234 = 0x04D2, 100 = 0x0064; function 6 carries address and value, function
// 16 address, quantity, byte count and the values.
INSTANTIATE_TEST_SUITE_P(
    E2e, RegisterWrite,
    testing::Values(WriteCase{"single_confirmed",
                              {"--write-register", "40=1234"},
                              "> 01 06 00 28 04 D2",
                              0,
                              "write of 1234 to register 40 confirmed"},
                    WriteCase{"multiple_confirmed",
                              {"--write-registers", "100=1,2,3"},
                              "> 01 10 00 64 00 03 06 00 01 00 02 00 03",
                              0,
                              "write of 3 registers from 100 confirmed"},
                    WriteCase{"single_refused",
                              {"--write-register", "40=1234", "--sim-arg", "--refuse-write", "--sim-arg", "40"},
                              "> 01 06 00 28 04 D2",
                              1,
                              "write of 1234 to register 40 not confirmed"},
                    WriteCase{"multiple_refused",
                              {"--write-registers=38=1,2,3", "--sim-arg=--refuse-write=40"},
                              "> 01 10 00 26 00 03 06 00 01 00 02 00 03",
                              1,
                              "write of 3 registers from 38 not confirmed"},
                    // The cycle is requests 1 to 10, the write request 11: its answer is lost.
                    WriteCase{"resent_after_a_lost_answer",
                              {"--write-register=40=7", "--sim-arg=--drop-every=11"},
                              "> 01 06 00 28 00 07",
                              0,
                              "write of 7 to register 40 confirmed"},
                    WriteCase{"unanswered",
                              {"--write-register=40=7", "--sim-arg=--drop-every=11", "--retries=0"},
                              "> 01 06 00 28 00 07",
                              1,
                              "write of 7 to register 40 not confirmed: no valid answer"}),
    [](const testing::TestParamInfo<WriteCase>& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace e2e
