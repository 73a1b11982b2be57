// The UPS-MIB served through the real snmpd (Debian's snmpd), the host an AgentX subagent of
// it, read with snmpget and snmpwalk, its traps received by snmptrapd; snmpd and snmptrapd run
// as the test's own user with configurations in a scratch directory, on free loopback ports.
// Expected values come from the simulator's built-in image through the register map, in the
// units RFC 1628 gives each object (30000 = 2200 tenths of a volt is 220 V; 30003 = 500 tenths
// of a hertz is upsInputFrequency 500). Numeric OIDs throughout: Debian ships no UPS-MIB text.
// Without net-snmp's programs the tests skip themselves.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSnmpd = PELMORA_SNMPD;
const std::string kSnmpget = PELMORA_SNMPGET;
const std::string kSnmpwalk = PELMORA_SNMPWALK;
const std::string kSnmptrapd = PELMORA_SNMPTRAPD;

#define SKIP_WITHOUT_NET_SNMP()                                                                   \
    if (kSnmpd.empty() || kSnmpget.empty() || kSnmpwalk.empty() || kSnmptrapd.empty())            \
    GTEST_SKIP() << "net-snmp's programs are not installed (scripts/setup installs snmpd, snmp, " \
                    "snmptrapd): snmpd, snmpget, snmpwalk, snmptrapd needed"

const std::string kUps = ".1.3.6.1.2.1.33.1";
const std::string kOutputSource = kUps + ".4.1.0";
const std::string kAlarmDescr = kUps + ".6.2.1.2.";
const std::string kOnBatteryAlarm = kUps + ".6.3.2";
const std::string kInputBadAlarm = kUps + ".6.3.6";
const std::string kBypassBadAlarm = kUps + ".6.3.10";
const std::string kCommunicationsLostAlarm = kUps + ".6.3.20";

// A loopback UDP port free now.
int free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no free UDP port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// net-snmp's programs keep their state in the scratch directory and read no MIB files: none
// of them touches the machine's /var/lib/snmp.
void private_net_snmp(const ScratchDir& dir) {
    const std::string state = dir.file("snmp-state");
    std::filesystem::create_directories(state);
    ::setenv("SNMP_PERSISTENT_DIR", state.c_str(), 1);
    ::setenv("MIBS", "", 1);
    ::setenv("MIBDIRS", dir.file("no-mibs").c_str(), 1);
    ::setenv("SNMPCONFPATH", dir.path().c_str(), 1);
}

// snmpd in the foreground: AgentX on a unix socket in the scratch directory, SNMP on a
// loopback port, the UPS-MIB in its view, traps to `trap_port` when given.
class Snmpd {
public:
    Snmpd(const ScratchDir& dir, int port, int trap_port = 0) : port_(port), socket_(dir.file("agentx.sock")) {
        std::string conf =
            "master agentx\n"
            "agentXSocket unix:" +
            socket_ +
            "\n"
            "agentXPerms 0600 0700\n"
            "agentaddress udp:127.0.0.1:" +
            std::to_string(port) +
            "\n"
            "view upsview included .1.3.6.1.2.1.33\n"
            "rocommunity public 127.0.0.1 -V upsview\n";
        if (trap_port != 0) conf += "trap2sink 127.0.0.1:" + std::to_string(trap_port) + " public\n";
        const std::string path = dir.write("snmpd.conf", conf);
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{kSnmpd, "-f", "-Lo", "-C", "-c", path});
        ready_ = process_->wait_until_stdout(
            [](const std::string& out) { return out.find("NET-SNMP version") != std::string::npos; },
            Clock::now() + kWatchdog);
    }

    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }
    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string said() const { return process_->out() + process_->err(); }
    void stop() { process_.reset(); }

private:
    int port_;
    std::string socket_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// snmptrapd in the foreground on a loopback port, every trap logged to its standard output
// with numeric OIDs.
class Snmptrapd {
public:
    Snmptrapd(const ScratchDir& dir, int port) {
        const std::string path = dir.write("snmptrapd.conf", "disableAuthorization yes\n");
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            kSnmptrapd, "-f", "-Lo", "-On", "-C", "-c", path, "udp:127.0.0.1:" + std::to_string(port)});
        ready_ = process_->wait_until_stdout(
            [](const std::string& out) { return out.find("NET-SNMP version") != std::string::npos; },
            Clock::now() + kWatchdog);
    }

    bool ready() const { return ready_; }
    // Waits until what it logged holds `text`.
    bool received(const std::string& text) {
        return process_->wait_until_stdout(
            [&text](const std::string& out) { return out.find(text) != std::string::npos; }, Clock::now() + kWatchdog);
    }
    const std::string& out() const { return process_->out(); }

private:
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// The host polling, its documents nowhere, a subagent of `snmpd_socket`.
std::unique_ptr<ChildProcess> snmp_host(const std::string& snmpd_socket, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"--snmp-agentx", "unix:" + snmpd_socket};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/null"};
    const std::vector<std::string> host = host_command(all);
    argv.insert(argv.end(), host.begin(), host.end());
    return std::make_unique<ChildProcess>(argv);
}

// OID VALUE a line (-Oq), numeric (-On), time ticks as numbers (-Ot), texts unquoted (-OQ
// is for names; strings stay as snmpget prints them, quoted).
std::map<std::string, std::string> values_of(const std::string& out) {
    std::map<std::string, std::string> values;
    for (const std::string& line : text_lines(out)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        values[line.substr(0, space)] = line.substr(space + 1);
    }
    return values;
}

std::string snmpget(const Snmpd& snmpd, const std::string& oid) {
    const Finished f =
        run({kSnmpget, "-v2c", "-c", "public", "-On", "-Oqt", "-r", "0", "-t", "1", snmpd.target(), oid});
    const auto values = values_of(f.out);
    const auto found = values.find(oid);
    return found != values.end() ? found->second : "(" + f.out + f.err + ")";
}

std::map<std::string, std::string> snmpwalk(const Snmpd& snmpd, const std::string& oid = kUps) {
    return values_of(
        run({kSnmpwalk, "-v2c", "-c", "public", "-On", "-Oqt", "-r", "0", "-t", "1", snmpd.target(), oid}).out);
}

std::string until_equal(const std::function<std::string()>& ask, const std::string& wanted) {
    return until(ask, [&wanted](const std::string& got) { return got == wanted; });
}

// The upsAlarmDescr values of the alarm table.
std::vector<std::string> alarm_descrs(const std::map<std::string, std::string>& walk) {
    std::vector<std::string> descrs;
    for (const auto& [oid, value] : walk)
        if (oid.rfind(kAlarmDescr, 0) == 0) descrs.push_back(value);
    return descrs;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class SnmpAgent : public ::testing::Test {
protected:
    void SetUp() override { private_net_snmp(dir_); }
    ScratchDir dir_;
};

TEST_F(SnmpAgent, OnMainsEveryGroupReadsTheSimulatorsImage) {
    SKIP_WITHOUT_NET_SNMP();
    Snmpd snmpd(dir_, free_udp_port());
    ASSERT_TRUE(snmpd.ready()) << snmpd.said();
    const std::string settings = dir_.write("settings.json", "{\"mfr\": \"Pelmora\", \"model\": \"PM-10K\"}");
    auto host = snmp_host(snmpd.socket(), {"--settings", settings});
    // 30081 bits 7-8: on inverter, 30083 bit 10 clear: from the input.
    ASSERT_EQ(until_equal([&] { return snmpget(snmpd, kOutputSource); }, "3"), "3") << host->err();
    auto walk = snmpwalk(snmpd);
    // clang-format off
    const std::map<std::string, std::string> expected = {
        {".1.1.0", "\"Pelmora\""}, {".1.2.0", "\"PM-10K\""},
        {".2.1.0", "2"},                          // batteryNormal
        {".2.2.0", "0"},                          // not on battery
        {".2.3.0", "45"},                         // 30037: minutes
        {".2.4.0", "100"},                        // 30036: %
        {".2.5.0", "5400"},                       // 30030 + 30031: 270.0 V + 270.0 V, in 0.1 V
        {".2.6.0", "5"},                          // 30034, 30035: 0.5 A charging each, in 0.1 A
        {".2.7.0", "25"},                         // 30038: 250 tenths of a degree
        {".3.1.0", "0"},                          // no outage yet
        {".3.2.0", "3"},
        {".3.3.1.2.1", "500"}, {".3.3.1.2.3", "500"},     // 30003: 50.0 Hz in 0.1 Hz
        {".3.3.1.3.1", "220"}, {".3.3.1.3.2", "220"}, {".3.3.1.3.3", "220"},  // 30000-30002: V
        {".3.3.1.4.2", "174"},                    // 30005: 17.4 A in 0.1 A
        {".3.3.1.5.3", "3790"},                   // 220 V x 17.4 A x 0.99 (30009) = 3789.7 W
        {".4.2.0", "500"}, {".4.3.0", "3"},
        {".4.4.1.2.1", "220"},                    // 30010
        {".4.4.1.3.2", "182"},                    // 30015: 18.2 A in 0.1 A
        {".4.4.1.4.3", "3600"},                   // 30019: 3.60 kW in W
        {".4.4.1.5.1", "40"},                     // 30020: %
        {".5.1.0", "500"}, {".5.2.0", "3"}, {".5.3.1.2.2", "220"},   // 30029, 30027
        {".6.1.0", "0"},                          // no alarm
    };
    // clang-format on
    for (const auto& [oid, value] : expected) EXPECT_EQ(walk[kUps + oid], value) << kUps + oid;
    EXPECT_NE(walk[kUps + ".1.4.0"].find("pelmora-host"), std::string::npos) << walk[kUps + ".1.4.0"];
    EXPECT_TRUE(alarm_descrs(walk).empty());
}

// A mains failure 3 s into the run, at 300 times the speed, and the outage outlasts the test.
const std::vector<std::string> kFastOutage = {"--sim-arg=--scenario=mains-failure", "--sim-arg=--scenario-speed=300",
                                              "--sim-arg=--fail-after-s=900", "--sim-arg=--outage-s=86400"};

TEST_F(SnmpAgent, AMainsFailureIsOnBatteryInTheTableAndInTraps) {
    SKIP_WITHOUT_NET_SNMP();
    const int trap_port = free_udp_port();
    Snmptrapd traps(dir_, trap_port);
    ASSERT_TRUE(traps.ready()) << traps.out();
    Snmpd snmpd(dir_, free_udp_port(), trap_port);
    ASSERT_TRUE(snmpd.ready()) << snmpd.said();
    auto host = snmp_host(snmpd.socket(), kFastOutage);
    ASSERT_EQ(until_equal([&] { return snmpget(snmpd, kOutputSource); }, "5"), "5") << host->err();
    auto walk = snmpwalk(snmpd);
    const auto descrs = alarm_descrs(walk);
    EXPECT_TRUE(has(descrs, kOnBatteryAlarm)) << testing::PrintToString(descrs);
    EXPECT_TRUE(has(descrs, kInputBadAlarm)) << testing::PrintToString(descrs);   // the mains alarms
    EXPECT_TRUE(has(descrs, kBypassBadAlarm)) << testing::PrintToString(descrs);  // beyond its tracking range
    EXPECT_EQ(walk[kUps + ".6.1.0"], std::to_string(descrs.size()));
    EXPECT_EQ(walk[kUps + ".3.1.0"], "1");      // one outage, begun while the host ran
    EXPECT_EQ(walk[kUps + ".3.3.1.3.1"], "0");  // no input voltage
    // The battery discharges: the output's power over the two groups, a negative current.
    EXPECT_LT(std::atol(walk[kUps + ".2.6.0"].c_str()), 0) << walk[kUps + ".2.6.0"];
    // upsTrapOnBattery, and an entry added for the input alarm (none for on battery: its trap
    // stands for it).
    EXPECT_TRUE(traps.received(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.2.1.33.2.1")) << traps.out();
    EXPECT_TRUE(traps.received(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.2.1.33.2.3")) << traps.out();
    EXPECT_TRUE(traps.received("= OID: " + kInputBadAlarm)) << traps.out();
    EXPECT_EQ(traps.out().find("= OID: " + kOnBatteryAlarm), std::string::npos) << traps.out();
    // upsTrapOnBattery carries the minutes left, the seconds on battery and the low mark.
    EXPECT_TRUE(traps.received(kUps + ".9.7.0 = INTEGER: 5")) << traps.out();
}

TEST_F(SnmpAgent, TheLinkLostIsCommunicationsLostWithTheLastValues) {
    SKIP_WITHOUT_NET_SNMP();
    Snmpd snmpd(dir_, free_udp_port());
    ASSERT_TRUE(snmpd.ready()) << snmpd.said();
    auto sim = std::make_unique<ChildProcess>(std::vector<std::string>{kSim, "--tcp", "127.0.0.1:0"});
    ASSERT_TRUE(sim->wait_for_stdout_lines(1, Clock::now() + kWatchdog));
    const std::string first = text_lines(sim->out()).front();
    ASSERT_EQ(first.rfind("TCP ", 0), 0u) << first;
    auto host = snmp_host(snmpd.socket(), {"--port", "tcp://" + first.substr(4)});
    ASSERT_EQ(until_equal([&] { return snmpget(snmpd, kOutputSource); }, "3"), "3") << host->err();
    sim->send_signal(SIGKILL);
    sim->finish(Clock::now() + kWatchdog);
    const auto lost = [&] { return has(alarm_descrs(snmpwalk(snmpd)), kCommunicationsLostAlarm) ? "lost" : "not"; };
    ASSERT_EQ(until_equal(lost, "lost"), "lost") << host->err();
    auto walk = snmpwalk(snmpd);
    EXPECT_EQ(walk[kOutputSource], "3");
    EXPECT_EQ(walk[kUps + ".3.3.1.3.2"], "220");
    EXPECT_EQ(walk[kUps + ".2.4.0"], "100");
}

TEST_F(SnmpAgent, TheSubagentWaitsForSnmpdAndComesBackAfterItsRestart) {
    SKIP_WITHOUT_NET_SNMP();
    const int port = free_udp_port();
    auto host = snmp_host(dir_.file("agentx.sock"));
    // Polling goes on with no snmpd to talk to.
    ASSERT_TRUE(host->wait_for_stderr("SNMP subagent for unit 1", Clock::now() + kWatchdog)) << host->err();
    auto snmpd = std::make_unique<Snmpd>(dir_, port);
    ASSERT_TRUE(snmpd->ready()) << snmpd->said();
    EXPECT_EQ(until_equal([&] { return snmpget(*snmpd, kOutputSource); }, "3"), "3") << host->err();
    snmpd->stop();
    snmpd = std::make_unique<Snmpd>(dir_, port);
    ASSERT_TRUE(snmpd->ready()) << snmpd->said();
    EXPECT_EQ(until_equal([&] { return snmpget(*snmpd, kOutputSource); }, "3"), "3") << host->err();
    EXPECT_TRUE(host->wait_for_stderr("AgentX subagent connected", Clock::now() + kWatchdog, 2)) << host->err();
}

TEST_F(SnmpAgent, BadSnmpOptionsAreRefusedBeforeAnythingIsPolled) {
    expect_bad_use({
        {{"--snmp-agentx", "localhost:705"}, "--snmp-agentx needs unix:/PATH, /PATH or tcp:HOST:PORT"},
        {{"--snmp-agentx", "tcp:localhost:http"}, "--snmp-agentx needs unix:/PATH"},
        {{"--snmp-unit", "2"}, "--snmp-unit requires --snmp-agentx"},
        {{"--snmp-agentx", "/x", "--snmp-unit", "2"}, "--snmp-unit 2 is not polled (the units are 1)"},
    });
}

}  // namespace
}  // namespace e2e
