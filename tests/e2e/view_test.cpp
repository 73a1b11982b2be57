// Seeing the UPS at a glance: show's headline and table, --watch, get's picked signals, --utf8
// documents, read's registers and the plug-in's log kept out of the way. Expected values come from the
// simulator's image and the register map: 30014 = 182 with divisor 10 is 18.2 A.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

std::string line_with(const std::string& text, const std::string& part) {
    for (const std::string& line : text_lines(text))
        if (line.find(part) != std::string::npos) return line;
    return {};
}

TEST(Show, HeadlineAlarmsThenGroupsWithValuesInTheirUnits) {
    ScratchDir dir;
    // Mains voltage abnormal (discrete input 10093 and its replacement, 30088 bit 6), and module
    // 1's inverter thyristor short (30116 bit 13).
    const std::string image = dir.write("image.json", R"({"10093": 1, "30088": 64, "30116": 8192})");
    const Finished run = e2e::run(host_command({"show", "--sim-arg=--image=" + image}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string& out = run.out;
    // 30081 bits 7-8 = 2 (逆变供电) and 30083 bit 10 = 0 (输入供电): on mains; 30020-30022 = 40 %,
    // 30036 = 100 %, 30037 = 45 min.
    EXPECT_EQ(out.rfind("on mains · load 40 % · battery 100 % · 45 min · 2 alarms · link ok\nupdated ", 0), 0u) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nupdated \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n"))) << out;
    EXPECT_EQ(line_with(out, " unit 1: ").rfind("link ", 0), 0u) << out;
    EXPECT_NE(line_with(out, " unit 1: ").find("10 answered"), std::string::npos) << out;
    const auto alarms = out.find("\nActive alarms\n  整机告警位-市电电压异常\n  模块1-逆变模块逆变晶闸管短路故障\n");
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
    struct Row {
        const char* name;
        const char* ending;
    };
    // clang-format off
    const Row rows[] = {
        {"  输出A相电流 ",     " 18.2 A"},  // 30014 = 182, / 10
        {"  输入A相电压 ",     " 220 V"},   // 30000 = 2200, / 10
        {"  旁路频率 ",        " 50 Hz"},   // 30029 = 500, / 10
        {"  输出A相负载率 ",   " 40 %"},    // 30020
        {"  电池后备时间 ",    " 45 min"},  // 30037
        {"  输入A相功率因数 ", " 0.99"},    // 30007 = 99, / 100: no unit
        {"! 逆变模块逆变晶闸管短路故障 ", " 告警"},  // set: marked
        {"  逆变模块熔丝断 ",  " 正常"},    // 30116 bit 2, clear
    };
    // clang-format on
    for (const Row& row : rows) {
        const std::string line = line_with(out, row.name);
        ASSERT_FALSE(line.empty()) << row.name << "\n" << out;
        EXPECT_EQ(line.rfind(row.name, 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), std::strlen(row.ending))), row.ending) << line;
    }
    EXPECT_EQ(out.find("000000"), std::string::npos) << "no float noise: " << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no terminal styles in a pipe";
}

TEST(Show, AsciiNamesTheRowsAndTheAlarms) {
    ScratchDir dir;
    // As above: mains voltage abnormal, module 1's inverter thyristor short.
    const std::string image = dir.write("image.json", R"({"10093": 1, "30088": 64, "30116": 8192})");
    const Finished run = e2e::run(host_command({"show", "--ascii", "--sim-arg=--image=" + image}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string& out = run.out;
    EXPECT_NE(out.find("\nActive alarms\n  alarm.mains_voltage_abnormal\n"
                       "  module1.inverter.inverter_thyristor_short_circuit_fault\n"),
              std::string::npos)
        << out;
    // The whole name, its group's word included, as get takes it; values and units as without.
    // clang-format off
    const std::pair<const char*, const char*> rows[] = {
        {"  output.l1.current ",   " 18.2 A"},  // 30014 = 182, / 10
        {"  bypass.frequency ",    " 50 Hz"},   // 30029 = 500, / 10
        {"  run.state ",           " 市电状态"}, // 30080 = 4
        {"! module1.inverter.inverter_thyristor_short_circuit_fault ", " 告警"},
    };
    // clang-format on
    for (const auto& [name, ending] : rows) {
        const std::string line = line_with(out, name);
        ASSERT_EQ(line.rfind(name, 0), 0u) << name << "\n" << out;
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), std::strlen(ending))), ending) << line;
    }
    EXPECT_EQ(out.find("输出A相电流"), std::string::npos) << "no signal by its own name: " << out;
}

TEST(Show, SaysWhenNoAlarmIsActive) {
    const Finished run = e2e::run(host_command({"show"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("on mains · load 40 % · battery 100 % · 45 min · no alarms · link ok\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nActive alarms\n  no active alarms\n"), std::string::npos) << run.out;
}

// --watch into a pipe: every cycle's whole table, one signal a line, no terminal controls.
TEST(Watch, IntoAPipeEachCyclePrintsItsWholeTable) {
    ChildProcess host(host_command({"show", "--watch"}));
    const auto deadline = Clock::now() + kWatchdog;
    EXPECT_TRUE(
        host.wait_until_stdout([](const std::string& out) { return occurrences(out, "\nModule 1\n") >= 2; }, deadline))
        << host.err();
    host.send_signal(SIGTERM);
    const Finished stopped = host.finish(deadline);
    ASSERT_FALSE(stopped.killed_by_watchdog) << stopped.err;
    const std::string frame = "== unit 1 ==\non mains · load 40 % · battery 100 % · 45 min · no alarms · link ok\n";
    EXPECT_EQ(stopped.out.rfind(frame, 0), 0u) << stopped.out;
    EXPECT_GE(occurrences(stopped.out, frame), 2u) << stopped.out;
    const std::regex voltage_line("\n  输入A相电压 +220 V\n");  // 30000 = 2200, / 10
    EXPECT_GE(std::distance(std::sregex_iterator(stopped.out.begin(), stopped.out.end(), voltage_line),
                            std::sregex_iterator()),
              2)
        << "one signal a line: " << stopped.out;
    EXPECT_EQ(stopped.out.find('\x1b'), std::string::npos);
}

// A UPS that answers but completes no cycle: its link is up by the line's events, lost by the
// data-age rule once no cycle has come for 60 s; then the lost link is the first alarm and the
// headline says so. This one waits out that minute.
TEST(Watch, ASilentUpsIsTheFirstAlarmOnceStale) {
    // Every cycle ends at step 15 with an exception: the UPS answers, but no cycle completes.
    ChildProcess host(host_command({"show", "--watch", "--sim-arg=--exception-at=30080"}));
    const auto deadline = Clock::now() + std::chrono::seconds(100);
    const std::string alarm = "Active alarms\n  no cycle for ";
    EXPECT_TRUE(
        host.wait_until_stdout([&](const std::string& out) { return out.find(alarm) != std::string::npos; }, deadline))
        << host.err();
    host.send_signal(SIGTERM);
    const Finished stopped = host.finish(deadline);
    ASSERT_FALSE(stopped.killed_by_watchdog) << stopped.err;
    std::smatch seconds;
    ASSERT_TRUE(std::regex_search(stopped.out, seconds,
                                  std::regex("^== unit 1 ==\nunknown · 1 alarm · no cycle for (\\d+) s\n"
                                             "Active alarms\n  no cycle for (\\d+) s\n")))
        << stopped.out;
    EXPECT_GE(std::stoi(seconds[1]), 60);
    EXPECT_EQ(seconds[1], seconds[2]);
}

// The host with its standard output on a pseudo-terminal of the given size; what it draws is
// read from the other side. Standard error goes nowhere.
class OnTerminal {
public:
    OnTerminal(const std::vector<std::string>& argv, unsigned short columns, unsigned short rows) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const winsize size{rows, columns, 0, 0};
        ::ioctl(master_, TIOCSWINSZ, &size);
        const std::string slave = ::ptsname(master_);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int terminal = ::open(slave.c_str(), O_WRONLY | O_NOCTTY);
            const int nowhere = ::open("/dev/null", O_WRONLY);
            if (terminal < 0 || nowhere < 0 || ::dup2(terminal, STDOUT_FILENO) < 0 ||
                ::dup2(nowhere, STDERR_FILENO) < 0)
                ::_exit(127);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }
    // Stopped as a person would stop it, so that it ends its simulator; killed if it hangs.
    ~OnTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (Clock::now() >= deadline) {
                    ::kill(-pid_, SIGKILL);
                    ::waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (master_ >= 0) ::close(master_);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    // Reads until `done` holds for all read so far; false at the deadline or the end.
    bool read_until(const std::function<bool(const std::string&)>& done, Clock::time_point deadline) {
        while (!done(text_)) {
            if (master_ < 0 || pid_ <= 0 || Clock::now() >= deadline) return false;
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& text() const { return text_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string text_;
};

// Columns a line takes: CJK characters (three UTF-8 bytes from U+3000 on) two, styles none.
std::size_t columns_of(const std::string& line) {
    const std::string plain = std::regex_replace(line, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
    std::size_t columns = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const auto byte = static_cast<unsigned char>(plain[i]);
        if ((byte & 0xC0) == 0x80) continue;
        columns += byte >= 0xE3 ? 2 : 1;
    }
    return columns;
}

// --watch on a terminal of 100x30: every picture starts at the top, never scrolls (29 lines and
// the cursor on the last row), its lines fit the width, the headline and the alarms on top and
// the groups cut short with a line that says so.
TEST(Watch, OnATerminalOneScreenRedrawnInPlace) {
    ScratchDir dir;
    const std::string image = dir.write("image.json", R"({"10093": 1, "30088": 64})");  // mains voltage abnormal
    OnTerminal host(host_command({"show", "--watch", "--sim-arg=--image=" + image}), 100, 30);
    const std::string home = "\x1b[H";
    ASSERT_TRUE(host.read_until([&](const std::string& text) { return occurrences(text, home) >= 3; },
                                Clock::now() + kWatchdog))
        << host.text();
    const std::string& text = host.text();
    const auto second = text.find(home, text.find(home) + 1) + home.size();
    const std::string picture = text.substr(second, text.find(home, second) - second);
    ASSERT_GE(picture.size(), 3u);
    EXPECT_EQ(picture.substr(picture.size() - 3), "\x1b[J") << "the rest of the screen cleared";
    std::vector<std::string> lines;
    for (std::size_t from = 0, end; (end = picture.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = picture.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the terminal's own CR
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 29u) << picture;
    for (const std::string& line : lines) EXPECT_LE(columns_of(line), 100u) << line;
    EXPECT_EQ(lines[0], "on mains · load 40 % · battery 100 % · 45 min · 1 alarm · link ok\x1b[K");
    EXPECT_EQ(lines[1].rfind("updated ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("link ", 0), 0u);
    EXPECT_EQ(lines[3], "Active alarms\x1b[K");
    EXPECT_EQ(lines[4], "  \x1b[1;31m整机告警位-市电电压异常\x1b[0m\x1b[K") << "set in bold red";
    EXPECT_EQ(lines[6], "Whole unit\x1b[K");
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("\\.\\.\\. \\d+ more lines\x1b\\[K"))) << lines.back();
}

TEST(Get, PicksSignalsByNameOrUniquePart) {
    const Finished run =
        e2e::run(host_command({"get", "整机数据-输出A相电流", "旁路频率", "运行状态", "输入A相功率因数"}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // 30029 = 500 / 10 Hz; 30080 = 4 is "市电状态" in the run-state texts.
    // The unit in a third column, none for a text; 30007 = 99 / 100 is a power factor, of no unit.
    EXPECT_EQ(run.out,
              "整机数据-输出A相电流\t18.2\tA\n整机数据-旁路频率\t50\tHz\n整机状态数据-运行状态\t市电状态\t\n"
              "整机数据-输入A相功率因数\t0.99\t\n");
}

TEST(Get, TakesAsciiNamesAndAnswersInThem) {
    const Finished run = e2e::run(host_command(
        {"get", "input.l1.voltage", "battery.backup_time", "run.state", "module1.rectifier.temp", "旁路频率"}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // 30000 = 2200 / 10 V; 30037 = 45 min; 30080 = 4; 30108 = 350 / 10 °C, picked by a part of its
    // ASCII name; a Chinese name answers in Chinese.
    EXPECT_EQ(run.out,
              "input.l1.voltage\t220\tV\nbattery.backup_time\t45\tmin\nrun.state\t市电状态\t\n"
              "module1.rectifier.temperature\t35\t°C\n整机数据-旁路频率\t50\tHz\n");
}

TEST(Signals, NamesListsEachSignalsAsciiName) {
    const Finished run = e2e::run({kHost, "signals", "--names"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> lines = text_lines(run.out);
    // Every member of the document, alerts aside: 37 status names, 58 alarms, 49 registers, 18
    // system flags, the update time and module 1's 94.
    EXPECT_EQ(lines.size(), 257u);
    std::map<std::string, std::string> names;
    for (const std::string& line : lines) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        EXPECT_TRUE(names.emplace(line.substr(0, tab), line.substr(tab + 1)).second) << "twice: " << line;
    }
    // clang-format off
    const std::pair<const char*, const char*> expected[] = {
        {"input.l1.voltage",                      "整机数据-输入A相电压"},
        {"battery.positive.discharge_current",    "整机数据-正组电池放电电流"},
        {"parallel.output.l3.total_apparent_power", "并机数据-并机输出C相总视在功率"},
        {"alarm.battery.voltage_low",             "整机告警位-电池电压低"},
        {"system.battery.voltage_low",            "整机系统状态-电池电压低"},
        {"status.ups_supply_state_1",             "整机状态位-UPS供电状态1"},
        {"module1.rectifier.temperature",         "模块1-整流温度"},
        {"module1.inverter.positive_dc_bus_voltage", "模块1-（逆变）正母线电压"},
        {"update_time",                           "更新时间"},
    };
    // clang-format on
    for (const auto& [ascii, name] : expected) EXPECT_EQ(names[ascii], name) << ascii;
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
        {                {"l1.voltage"}, "\"l1.voltage\" is part of 4 signals: bypass.l1.voltage input.l1.voltage output.l1.voltage module1.inverter.l1.voltage"},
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

TEST(PluginLog, OffUnlessAskedForToAFileOrStandardError) {
    ScratchDir dir;
    const std::string log = dir.file("plugin.log");
    const Finished plain = e2e::run(host_command({"--cycles", "1"}));
    // --quiet once silenced the log; it is still taken, beside --plugin-log too.
    const Finished quiet = e2e::run(host_command({"--cycles", "1", "--quiet"}));
    const Finished logged = e2e::run(host_command({"--cycles", "1", "--quiet", "--plugin-log", log}));
    const Finished on_stderr = e2e::run(host_command({"--cycles", "1", "--plugin-log", "-"}));
    // The plug-in logs each document request it serves (I/O control 801) and the alarm rules
    // it hands over at each cycle's close.
    const std::vector<std::string> plugin_lines = {"DeviceIoControl 801", "rvSize is "};
    for (const Finished* run : {&plain, &quiet, &logged, &on_stderr}) {
        EXPECT_EQ(run->exit_status, 0) << run->err;
        EXPECT_EQ(final_counters(run->err).at("cycles"), 1) << "the host's status line stays";
        EXPECT_EQ(json_lines(run->out).size(), 1u) << "the documents alone on standard output";
    }
    std::ifstream in(log);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const std::string& line : plugin_lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(plain.err.find(line), std::string::npos) << plain.err;
        EXPECT_EQ(quiet.err.find(line), std::string::npos) << quiet.err;
        EXPECT_EQ(logged.err.find(line), std::string::npos) << logged.err;
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_NE(on_stderr.err.find(line), std::string::npos) << on_stderr.err;
    }
}

}  // namespace
}  // namespace e2e
