// Seeing the UPS at a glance: show's table, get's picked signals, --utf8 documents, read's
// registers and the plug-in's log kept out of the way. Expected values come from the
// simulator's image and the register map: 30014 = 182 with divisor 10 is 18.2 A.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "e2e_support.h"

namespace e2e {
namespace {

// Mains voltage abnormal: discrete input 10093 and its replacement, 30088 bit 6.
const char* const kMainsAlarmImage = R"({"10093": 1, "30088": 64})";

std::string line_with(const std::string& text, const std::string& part) {
    for (const std::string& line : text_lines(text))
        if (line.find(part) != std::string::npos) return line;
    return {};
}

TEST(Show, ActiveAlarmsFirstThenGroupsWithRoundedValues) {
    ScratchDir dir;
    const std::string image = dir.write("image.json", kMainsAlarmImage);
    const Finished run = e2e::run(host_command({"show", "--sim-arg=--image=" + image}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string& out = run.out;
    const auto alarms = out.find("Active alarms\n  整机告警位-市电电压异常\n");
    const auto whole = out.find("\nWhole unit\n");
    const auto parallel = out.find("\nParallel system\n");
    const auto status = out.find("\nStatus\n");
    const auto module = out.find("\nModule 1\n");
    ASSERT_NE(alarms, std::string::npos) << out;
    EXPECT_LT(alarms, whole);
    EXPECT_LT(whole, parallel);
    EXPECT_LT(parallel, status);
    EXPECT_LT(status, module);
    EXPECT_EQ(out.find("no active alarms"), std::string::npos);
    EXPECT_NE(line_with(out, "输出A相电流").find(" 18.2"), std::string::npos) << out;      // 30014 = 182, / 10
    EXPECT_NE(line_with(out, "输入A相功率因数").find(" 0.99"), std::string::npos) << out;  // 30007 = 99, / 100
    EXPECT_NE(line_with(out, "电池后备时间").find(" 45"), std::string::npos) << out;       // 30037 = 45
    EXPECT_EQ(out.find("000000"), std::string::npos) << "no float noise: " << out;
    EXPECT_EQ(out.rfind("updated ", 0), 0u) << out;
    EXPECT_NE(line_with(out, "link ").find("10 answered"), std::string::npos) << out;
}

TEST(Show, SaysWhenNoAlarmIsActive) {
    const Finished run = e2e::run(host_command({"show"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("Active alarms\n  no active alarms\n"), std::string::npos) << run.out;
}

TEST(Get, PicksSignalsByNameOrUniquePart) {
    const Finished run = e2e::run(host_command({"get", "整机数据-输出A相电流", "旁路频率", "运行状态"}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // 30029 = 500 / 10 Hz; 30080 = 4 is "市电状态" in the run-state texts.
    EXPECT_EQ(run.out, "整机数据-输出A相电流\t18.2\n整机数据-旁路频率\t50\n整机状态数据-运行状态\t市电状态\n");
}

// Found out before anything is polled: the UPS here never answers, so a check made after
// polling would end at the deadline (3) instead.
TEST(Get, ANameThatPicksNoneOrSeveralListsTheCandidates) {
    struct Case {
        std::vector<std::string> names;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
  // Phase A current: the input, the output and the power module's inverter.
        {                  {"A相电流"}, "\"A相电流\" is part of 3 signals: 整机数据-输入A相电流 整机数据-输出A相电流 模块1-逆变A相电流"},
        {           {"no such signal"},                                                   "no signal is named or contains \"no such signal\""},
        {{"运行状态", "no such signal"},                                                   "no signal is named or contains \"no such signal\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<std::string> args = {"get", "--quiet", "--deadline", "3", "--sim-arg=--unit=7"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const Finished run = e2e::run(host_command(args));
        EXPECT_EQ(run.exit_status, 2) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(text_lines(run.err).size(), 1u) << "one line, no status line: nothing was polled\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST(Utf8, SameDocumentWithNamesAsText) {
    const Finished plain = e2e::run(host_command({"--cycles", "1"}));
    const Finished utf8 = e2e::run(host_command({"--cycles", "1", "--utf8"}));
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    ASSERT_EQ(utf8.exit_status, 0) << utf8.err;
    EXPECT_NE(plain.out.find("\\u6574\\u673a"), std::string::npos) << "the plug-in's text by default";
    EXPECT_EQ(utf8.out.find("\\u"), std::string::npos);
    EXPECT_NE(utf8.out.find("\"整机数据-输出A相电流\":18.2"), std::string::npos);
    const auto a = json_lines(plain.out), b = json_lines(utf8.out);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(without_time(a[0]) == without_time(b[0]));
}

TEST(Read, RegistersAndInputsByTheirProtocolAddress) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    };
    // 30000-30002 hold 2200 (220.0 V); inputs 10002 and 10006 are set; the image has no 200.
    // clang-format off
    const Case cases[] = {
        {   {"input", "30000", "3"}, 0,        "30000\t2200\t0x0898\n30001\t2200\t0x0898\n30002\t2200\t0x0898\n",                                                                        ""},
        {       {"input", "0x7530"}, 0,                                                  "30000\t2200\t0x0898\n",                                                                        ""},
        {{"discrete", "10000", "7"}, 0, "10000\t0\n10001\t0\n10002\t1\n10003\t0\n10004\t0\n10005\t0\n10006\t1\n",                                                                        ""},
        {    {"holding", "10", "1"}, 0,                                                        "10\t0\t0x0000\n",                                                                        ""},
        {     {"input", "200", "2"}, 1,                                                                       "", "unit 1: exception 02 illegal data address on read input registers 200+2"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kHost, "read"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished run = e2e::run(argv);
        EXPECT_EQ(run.exit_status, c.status) << c.args[1] << ": " << run.err;
        EXPECT_EQ(run.out, c.out);
        if (*c.err) {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
    }
}

// read is heard on the same line as polling: the framing reaches the built-in simulator, our
// own request read back is dropped with --echo, and bytes in front of the answer that cannot
// start it are thrown away. No retry: the first answer is the one taken.
TEST(Read, TakesTheAnswerOnTheLineAsPollingDoes) {
    // clang-format off
    const std::vector<std::vector<std::string>> lines = {
        {"--framing", "8E1"},
        {"--framing", "8O1"},
        {"--framing", "8N2"},
        {"--echo", "--sim-arg=--echo"},
        {"--sim-arg=--garbage-every=1"},
        {"--sim-arg=--foreign-every=1"},
    };
    // clang-format on
    for (const auto& line : lines) {
        SCOPED_TRACE(line.back());
        std::vector<std::string> argv = {kHost, "read", "input", "30000", "--retries", "0"};
        argv.insert(argv.end(), line.begin(), line.end());
        const Finished run = e2e::run(argv);
        ASSERT_FALSE(run.killed_by_watchdog) << run.err;
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, "30000\t2200\t0x0898\n") << run.err;
    }
}

TEST(PluginLog, GoesAwayOrToAFileWhileTheHostKeepsTalking) {
    ScratchDir dir;
    const std::string log = dir.file("plugin.log");
    const Finished loud = e2e::run(host_command({"--cycles", "1"}));
    const Finished quiet = e2e::run(host_command({"--cycles", "1", "--quiet"}));
    const Finished logged = e2e::run(host_command({"--cycles", "1", "--plugin-log", log}));
    // The plug-in logs each document request it serves (I/O control 801).
    const std::string plugin_line = "DeviceIoControl 801";
    ASSERT_NE(loud.err.find(plugin_line), std::string::npos) << "the plug-in logs on stderr by default";
    for (const Finished* run : {&quiet, &logged}) {
        EXPECT_EQ(run->exit_status, 0) << run->err;
        EXPECT_EQ(run->err.find(plugin_line), std::string::npos) << run->err;
        EXPECT_EQ(final_counters(run->err).at("cycles"), 1) << "the host's status line stays";
        EXPECT_EQ(json_lines(run->out).size(), 1u);
    }
    std::ifstream in(log);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find(plugin_line), std::string::npos) << text;
}

}  // namespace
}  // namespace e2e
