// The NUT server read by NUT's own clients, Debian's nut-client: upsc, upslog and upsmon, as
// a secondary and as a primary, against the host polling the simulator. Expected values come
// from the simulator's built-in image through the register map (30000 = 2200 in tenths of a
// volt is 220 V; 30037 = 45 minutes is 2700 s). Without nut-client the tests skip themselves.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "e2e_support.h"
#include "host/view/ascii_names.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using pelhost::ascii_name_of;

const std::string kUpsc = PELMORA_UPSC;
const std::string kUpslog = PELMORA_UPSLOG;
const std::string kUpsmon = PELMORA_UPSMON;

#define SKIP_WITHOUT_NUT_CLIENT()                            \
    if (kUpsc.empty() || kUpslog.empty() || kUpsmon.empty()) \
    GTEST_SKIP() << "nut-client is not installed (scripts/setup installs it): upsc, upslog, upsmon needed"

// Run as root, upsmon keeps its PID file where root's upsmon does (Debian's /run/nut), whatever
// its configuration says, and refuses to start beside a running one: this machine's own.
bool machines_upsmon_runs() {
    if (::geteuid() != 0) return false;
    std::ifstream file("/run/nut/upsmon.pid");
    pid_t pid = 0;
    return file >> pid && pid > 0 && ::kill(pid, 0) == 0;
}

#define SKIP_BESIDE_A_RUNNING_UPSMON()                                       \
    if (machines_upsmon_runs())                                              \
    GTEST_SKIP() << "an upsmon of this machine runs (/run/nut/upsmon.pid), " \
                    "and a second one as root would not start beside it"

// A host serving NUT on a free loopback port; its address from the line it says it on.
class NutHost {
public:
    explicit NutHost(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--nut", "127.0.0.1:0"};
        all.insert(all.end(), args.begin(), args.end());
        // The documents go nowhere: only the NUT server is read here.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/null"};
        const std::vector<std::string> host = host_command(all);
        argv.insert(argv.end(), host.begin(), host.end());
        process_ = std::make_unique<ChildProcess>(argv);
        const std::regex said("NUT server at (127\\.0\\.0\\.1:[0-9]+)");
        process_->wait_until_stderr([&](const std::string& err) { return std::regex_search(err, said); },
                                    Clock::now() + kWatchdog);
        std::smatch found;
        const std::string err = process_->err();
        if (std::regex_search(err, found, said)) address_ = found[1];
    }

    const std::string& address() const { return address_; }
    std::string ups() const { return "pelmora@" + address_; }
    ChildProcess& process() { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string address_;
};

// upsc's variables, NAME: VALUE a line.
std::map<std::string, std::string> upsc_all(const std::string& ups) {
    const Finished f = run({kUpsc, ups});
    std::map<std::string, std::string> vars;
    for (const std::string& line : text_lines(f.out)) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos) vars[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return vars;
}

// upsc's one value, or its error ("Error: Data stale").
std::string upsc(const std::string& ups, const std::string& var) {
    const Finished f = run({kUpsc, ups, var});
    const auto out = text_lines(f.out);
    if (f.exit_status == 0 && !out.empty()) return out.front();
    for (const std::string& line : text_lines(f.err))
        if (line.rfind("Error: ", 0) == 0) return line;
    return "(" + f.err + ")";
}

bool has_tokens(const std::string& status, const std::vector<std::string>& tokens) {
    const std::string padded = " " + status + " ";
    for (const std::string& token : tokens)
        if (padded.find(" " + token + " ") == std::string::npos) return false;
    return true;
}

// A file only its owner may read, as the users file must be.
std::string private_file(const ScratchDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.write(name, text);
    ::chmod(path.c_str(), 0600);
    return path;
}

// upsmon in the foreground with a configuration of its own (NUT_CONFPATH), its shutdown
// command touching a file.
class Upsmon {
public:
    Upsmon(const ScratchDir& dir, const std::string& ups, const std::string& user, const std::string& role)
        : flag_(dir.file("shutdown-" + user)) {
        const std::string conf = dir.file("upsmon-" + user);
        std::filesystem::create_directories(conf);
        private_file(dir, "upsmon-" + user + "/upsmon.conf",
                     "MONITOR " + ups + " 1 " + user + " secret-" + user + " " + role +
                         "\n"
                         "MINSUPPLIES 1\n"
                         "SHUTDOWNCMD \"touch " +
                         flag_ +
                         "\"\n"
                         "POLLFREQ 1\nPOLLFREQALERT 1\nHOSTSYNC 2\nDEADTIME 5\nFINALDELAY 0\nRUN_AS_USER root\n");
        ::setenv("NUT_CONFPATH", conf.c_str(), 1);
        ::setenv("NUT_STATEPATH", dir.path().c_str(), 1);
        ::setenv("NUT_ALTPIDPATH", dir.path().c_str(), 1);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{kUpsmon, "-F"});
    }
    // upsmon runs as two processes, and the second outlives the first unless reaped: left to
    // an init that reaps nothing it would stay a zombie, whose PID in upsmon's PID file makes
    // the next upsmon refuse to start. This process takes the orphan in and reaps it.
    ~Upsmon() {
        std::vector<pid_t> helpers;
        const std::string pid = std::to_string(process_->pid());
        std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
        for (pid_t helper = 0; children >> helper;) helpers.push_back(helper);
        process_.reset();  // the group killed, the first reaped
        for (const pid_t helper : helpers) {
            ::kill(helper, SIGKILL);
            ::waitpid(helper, nullptr, 0);
        }
        // And what they had forked for their notices, orphaned to this process meanwhile; the
        // host is still running here, so nothing else of this test has ended unreaped.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    Upsmon(const Upsmon&) = delete;
    Upsmon& operator=(const Upsmon&) = delete;

    bool shut_down() const { return std::filesystem::exists(flag_); }
    // Collects what it says meanwhile, for the failure's message.
    bool wait_for_shutdown() {
        const auto deadline = Clock::now() + kWatchdog;
        while (!shut_down() && Clock::now() < deadline)
            process_->wait_until_stderr([](const std::string&) { return false; }, Clock::now() + 100ms);
        return shut_down();
    }
    ChildProcess& process() { return *process_; }

private:
    std::string flag_;
    std::unique_ptr<ChildProcess> process_;
};

constexpr const char* kUsers =
    "[mon]\n  password = secret-mon\n  upsmon secondary\n"
    "[boss]\n  password = secret-boss\n  upsmon primary\n";

// A mains failure 3 s into the run, at 300 times the speed: the backup time falls five
// minutes a second from 45 minutes, under the 40-minute low mark a second later, and the
// outage outlasts the test.
const std::vector<std::string> kFastOutage = {"--sim-arg=--scenario=mains-failure",
                                              "--sim-arg=--scenario-speed=300",
                                              "--sim-arg=--fail-after-s=900",
                                              "--sim-arg=--outage-s=86400",
                                              "--nut-runtime-low",
                                              "2400"};

TEST(NutClients, UpscReadsEveryVariableOfTheDocument) {
    SKIP_WITHOUT_NUT_CLIENT();
    NutHost host({});
    ASSERT_FALSE(host.address().empty()) << host.process().err();
    EXPECT_EQ(run({kUpsc, "-l", host.address()}).out, "pelmora\n");
    EXPECT_EQ(until([&] { return upsc(host.ups(), "ups.status"); }, [](const std::string& s) { return s != "WAIT"; }),
              "OL");  // 30081 bits 7-8: on inverter; 30083 bit 10 clear: from the input; a full battery on float
    auto vars = upsc_all(host.ups());
    // clang-format off
    const std::map<std::string, std::string> expected = {
        {"device.type", "ups"}, {"driver.name", "pelmora-host"},
        {"input.phases", "3"}, {"output.phases", "3"},
        {"input.L1-N.voltage", "220"}, {"input.L3-N.voltage", "220"}, {"input.voltage", "220"},   // 30000-30002 / 10
        {"input.frequency", "50"}, {"input.L2.current", "17.4"}, {"input.L1.powerfactor", "0.99"},
        {"input.L3.crestfactor", "1.41"},                                                        // 30023-30025 / 100
        {"input.bypass.L1-N.voltage", "220"}, {"input.bypass.frequency", "50"},
        {"output.L1-N.voltage", "220"}, {"output.voltage", "220"}, {"output.frequency", "50"},
        {"output.L2.current", "18.2"}, {"output.current", "18.2"},
        {"output.L3.realpower", "3600"}, {"ups.realpower", "10800"},                             // 30017-30019 / 100 kW
        {"output.L1.power.percent", "40"}, {"ups.load", "40"},
        {"ups.power", "12012"},                                                                  // 3 x 220 V x 18.2 A
        {"battery.charge", "100"}, {"battery.runtime", "2700"}, {"battery.runtime.low", "300"},
        {"battery.voltage", "540"}, {"battery.current", "0.5"},                                  // 270 V + 270 V; 0.5 A charging
        {"battery.charger.status", "floating"},  // 30083 bit 8 set, bits 6-7 clear, 30036 = 100 %
        {"battery.temperature", "25"}, {"ambient.temperature", "24"},
        {"ups.temperature", "38"},                                                               // 30108, 30109: 35, 38
        {"ups.status", "OL"},
    };
    // clang-format on
    for (const auto& [name, value] : expected) EXPECT_EQ(vars[name], value) << name;
    EXPECT_EQ(vars.count("ups.alarm"), 0u) << "no alarm is active";
    // Every other signal under its ASCII name: 30080 = 4 is 市电状态, on mains.
    EXPECT_EQ(vars["experimental.pelmora." + ascii_name_of("整机状态数据-运行状态")], "mains");
    EXPECT_EQ(vars["experimental.pelmora." + ascii_name_of("整机告警位-过载")], "normal");
    EXPECT_EQ(vars["experimental.pelmora." + ascii_name_of("模块1-整流温度")], "35");
    const Json::Value& document = clean_document();
    ASSERT_TRUE(document.isObject());
    std::size_t experimental = 0;
    for (const std::string& signal : document.getMemberNames()) {
        if (signal == "AlertArray") continue;
        const std::string name = "experimental.pelmora." + ascii_name_of(signal);
        if (vars.count(name) > 0) ++experimental;
    }
    // The 34 measurements with NUT names of their own are not repeated.
    EXPECT_EQ(experimental + 34, document.getMemberNames().size() - 1);
    for (const auto& [name, value] : vars)
        for (const char c : value) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << name << ": " << value;
}

TEST(NutClients, OnBatteryDuringAMainsFailure) {
    SKIP_WITHOUT_NUT_CLIENT();
    NutHost host({"--sim-arg=--scenario=mains-failure", "--sim-arg=--fail-after-s=1", "--sim-arg=--outage-s=600"});
    ASSERT_FALSE(host.address().empty()) << host.process().err();
    const std::string status = until([&] { return upsc(host.ups(), "ups.status"); },
                                     [](const std::string& s) { return has_tokens(s, {"OB"}); });
    EXPECT_TRUE(has_tokens(status, {"OB", "DISCHRG"})) << status;
    EXPECT_FALSE(has_tokens(status, {"OL"})) << status;
    // The mains and bypass alarms are active, by their ASCII names.
    const std::string alarms = upsc(host.ups(), "ups.alarm");
    EXPECT_NE((" " + alarms + " ").find(" " + ascii_name_of("整机告警位-市电电压异常") + " "), std::string::npos)
        << alarms;
    EXPECT_EQ(upsc(host.ups(), "input.L1-N.voltage"), "0");
    EXPECT_EQ(upsc(host.ups(), "battery.charger.status"), "discharging");
}

TEST(NutClients, UpslogPrintsNumbersForItsDefaultFormat) {
    SKIP_WITHOUT_NUT_CLIENT();
    NutHost host({});
    ASSERT_FALSE(host.address().empty()) << host.process().err();
    until([&] { return upsc(host.ups(), "ups.status"); }, [](const std::string& s) { return s == "OL"; });
    ChildProcess upslog({kUpslog, "-s", host.ups(), "-l", "-", "-i", "1"});
    ASSERT_TRUE(upslog.wait_for_stdout_lines(4, Clock::now() + kWatchdog)) << upslog.out() << upslog.err();
    // %TIME @Y@m@d @H@M@S% battery.charge input.voltage ups.load [ups.status] ups.temperature input.frequency
    const std::regex line("[0-9]{8} [0-9]{6} 100 220 40 \\[OL\\] 38 50");
    std::size_t logged = 0;
    for (const std::string& l : text_lines(upslog.out()))
        if (l.rfind("20", 0) == 0) {
            EXPECT_TRUE(std::regex_match(l, line)) << l;
            EXPECT_EQ(l.find("NA"), std::string::npos) << l;
            ++logged;
        }
    EXPECT_GE(logged, 2u) << upslog.out();
}

TEST(NutClients, UpsmonAsSecondaryShutsDownWhenTheBatteryRunsLow) {
    SKIP_WITHOUT_NUT_CLIENT();
    SKIP_BESIDE_A_RUNNING_UPSMON();
    ScratchDir dir;
    std::vector<std::string> args = kFastOutage;
    args.insert(args.end(), {"--nut-users", private_file(dir, "users", kUsers)});
    NutHost host(args);
    ASSERT_FALSE(host.address().empty()) << host.process().err();
    Upsmon upsmon(dir, host.ups(), "mon", "secondary");
    EXPECT_TRUE(upsmon.wait_for_shutdown()) << upsmon.process().err();
    // It shut down on battery and under the low mark.
    EXPECT_TRUE(has_tokens(upsc(host.ups(), "ups.status"), {"OB", "LB"}));
}

TEST(NutClients, UpsmonOnMainsNeverShutsDown) {
    SKIP_WITHOUT_NUT_CLIENT();
    SKIP_BESIDE_A_RUNNING_UPSMON();
    ScratchDir dir;
    NutHost host({"--nut-users", private_file(dir, "users", kUsers)});
    ASSERT_FALSE(host.address().empty()) << host.process().err();
    until([&] { return upsc(host.ups(), "ups.status"); }, [](const std::string& s) { return s == "OL"; });
    Upsmon upsmon(dir, host.ups(), "mon", "secondary");
    // Logged in, then watched through many of its one-second polls.
    const std::string clients = until(
        [&] {
            return run({kUpsc, "-c", host.ups()}).out;
        },
        [](const std::string& out) { return out.find("127.0.0.1") != std::string::npos; });
    EXPECT_NE(clients.find("127.0.0.1"), std::string::npos) << clients;
    std::this_thread::sleep_for(5s);
    EXPECT_FALSE(upsmon.shut_down()) << upsmon.process().err();
    EXPECT_EQ(upsc(host.ups(), "ups.status"), "OL");
}

TEST(NutClients, UpsmonAsPrimarySetsFsdForEveryClient) {
    SKIP_WITHOUT_NUT_CLIENT();
    SKIP_BESIDE_A_RUNNING_UPSMON();
    ScratchDir dir;
    std::vector<std::string> args = kFastOutage;
    args.insert(args.end(), {"--nut-users", private_file(dir, "users", kUsers)});
    NutHost host(args);
    ASSERT_FALSE(host.address().empty()) << host.process().err();
    Upsmon upsmon(dir, host.ups(), "boss", "primary");
    const std::string status = until([&] { return upsc(host.ups(), "ups.status"); },
                                     [](const std::string& s) { return s.rfind("FSD ", 0) == 0; });
    EXPECT_EQ(status.rfind("FSD ", 0), 0u) << status;
    EXPECT_TRUE(has_tokens(status, {"OB", "LB"})) << status;
    EXPECT_TRUE(upsmon.wait_for_shutdown()) << upsmon.process().err();
    EXPECT_TRUE(host.process().wait_for_stderr("set forced shutdown (FSD) on pelmora", Clock::now() + kWatchdog))
        << host.process().err();
    EXPECT_EQ(host.process().err().find("secret-boss"), std::string::npos);
}

TEST(NutClients, DataStaleWhileTheSimulatorIsGoneAndValuesAgainAfterItsRestart) {
    SKIP_WITHOUT_NUT_CLIENT();
    auto sim = std::make_unique<ChildProcess>(std::vector<std::string>{kSim, "--tcp", "127.0.0.1:0"});
    ASSERT_TRUE(sim->wait_for_stdout_lines(1, Clock::now() + kWatchdog));
    const std::string first = text_lines(sim->out()).front();
    ASSERT_EQ(first.rfind("TCP ", 0), 0u) << first;
    const std::string address = first.substr(4);
    NutHost host({"--port", "tcp://" + address});
    ASSERT_FALSE(host.address().empty()) << host.process().err();
    EXPECT_EQ(until([&] { return upsc(host.ups(), "ups.status"); }, [](const std::string& s) { return s == "OL"; }),
              "OL");
    sim->send_signal(SIGKILL);
    sim->finish(Clock::now() + kWatchdog);
    EXPECT_EQ(until([&] { return upsc(host.ups(), "battery.charge"); },
                    [](const std::string& s) { return s == "Error: Data stale"; }),
              "Error: Data stale");
    // The UPS is still listed.
    EXPECT_EQ(run({kUpsc, "-l", host.address()}).out, "pelmora\n");
    sim = std::make_unique<ChildProcess>(std::vector<std::string>{kSim, "--tcp", address});
    EXPECT_EQ(
        until([&] { return upsc(host.ups(), "battery.charge"); }, [](const std::string& s) { return s == "100"; }),
        "100");
}

TEST(NutClients, AUsersFileOthersMayReadIsRefused) {
    ScratchDir dir;
    const std::string users = private_file(dir, "users", kUsers);
    ::chmod(users.c_str(), 0644);
    const Finished f = run(host_command({"--cycles", "1", "--nut", "127.0.0.1:0", "--nut-users", users}));
    EXPECT_EQ(f.exit_status, 2);
    EXPECT_NE(f.err.find("--nut-users " + users + " holds passwords and may be read or written by others (mode 0644)"),
              std::string::npos)
        << f.err;
    EXPECT_NE(f.err.find("chmod 600 " + users), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find("secret"), std::string::npos) << f.err;
}

TEST(NutClients, BadNutOptionsAreRefusedBeforeAnythingIsPolled) {
    ScratchDir dir;
    const std::string settings = dir.write("settings.json", "{\"mfr\": \"\u5382\"}");
    expect_bad_use({
        {{"--nut", "127.0.0.1:0", "--nut-name", "my ups"}, "--nut-name needs a name of letters, digits"},
        {{"--nut", "127.0.0.1:0", "--nut-runtime-low", "soon"}, "--nut-runtime-low needs a whole number"},
        {{"--nut-users", "users"}, "--nut-users requires --nut"},
        {{"--nut", "*:3493"}, "--nut takes an address, not \"*\""},
        {{"--nut", "127.0.0.1:0", "--settings", settings}, "settings: \"mfr\" must be a text of printable ASCII"},
        {{"--nut", "127.0.0.1:0", "--nut-users", dir.file("missing")}, "--nut-users cannot read"},
    });
}

}  // namespace
}  // namespace e2e
