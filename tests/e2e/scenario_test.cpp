// A simulator that moves: a mains failure seen through the plug-in's documents from start to
// end, and a swinging load marked as it changes in show --watch.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr const char* kMainsAlarm = "整机告警位-市电电压异常";  // 10093, 30088 bit 6
constexpr const char* kRunState = "整机状态数据-运行状态";      // 30080

TEST(Scenario, MainsFailsThenReturnsWithTheAlarmsCleared) {
    // Ten times faster: 1 s on mains, 3 s on battery, then mains again.
    ChildProcess host(host_command({"--sim-arg=--scenario=mains-failure", "--sim-arg=--scenario-speed=10"}));
    const auto deadline = Clock::now() + kWatchdog;
    enum { before, on_battery, after } phase = before;
    std::size_t seen = 0;
    double lowest_voltage = 1e9, lowest_backup = 1e9;
    while (phase != after && host.wait_for_stdout_lines(seen + 1, deadline)) {
        const Json::Value document = json_lines(text_lines(host.out())[seen++])[0];
        const bool alarm = document["AlertArray"][kMainsAlarm].asBool();
        if (alarm) {
            phase = on_battery;
            // 30080 = 5; battery voltage from 270.0 V down, backup time from 45 min down.
            EXPECT_EQ(document[kRunState].asString(), "电池状态");
            EXPECT_EQ(document["整机告警位-市电电压异常"].asString(), "告警");
            EXPECT_EQ(document["整机数据-输入A相电压"].asDouble(), 0.0);
            lowest_voltage = std::min(lowest_voltage, document["整机数据-正组电池电压"].asDouble());
            lowest_backup = std::min(lowest_backup, document["整机数据-电池后备时间"].asDouble());
        } else if (phase == on_battery) {
            phase = after;
            EXPECT_EQ(document[kRunState].asString(), "市电状态");
            EXPECT_EQ(document["整机告警位-市电电压异常"].asString(), "正常");
            EXPECT_EQ(document["整机数据-正组电池电压"].asDouble(), 270.0);
        }
    }
    host.send_signal(SIGTERM);
    host.finish(deadline);
    ASSERT_EQ(phase, after) << "the outage and the return were both seen: " << host.err();
    EXPECT_LT(lowest_voltage, 270.0);
    EXPECT_LT(lowest_backup, 45.0);
}

TEST(Scenario, WatchMarksTheValuesThatChanged) {
    // A full load swing a second: every cycle sees another load rate.
    ChildProcess host(host_command(
        {"show", "--watch", "--sim-arg=--scenario=load", "--sim-arg=--scenario-speed=60", "--interval", "200"}));
    const auto deadline = Clock::now() + kWatchdog;
    bool marked = false;
    while (!marked && host.wait_for_stdout_lines(text_lines(host.out()).size() + 1, deadline)) {
        for (const std::string& line : text_lines(host.out()))
            if (line.find("输出A相负载率") != std::string::npos && line.find(" *") != std::string::npos) marked = true;
    }
    host.send_signal(SIGTERM);
    const Finished stopped = host.finish(deadline);
    EXPECT_TRUE(marked) << stopped.out.substr(0, 3000);
    // The first table has nothing to compare with: no mark before the second "== unit 1 ==".
    const auto second = stopped.out.find("== unit 1 ==", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(stopped.out.substr(0, second).find(" *"), std::string::npos);
}

// What a person needs to try writes: the registers served and how to have one refused.
TEST(Scenario, SimulatorHelpNamesItsHoldingRegistersAndScenarios) {
    const Finished run = e2e::run({kSim, "--help"});
    EXPECT_EQ(run.exit_status, 0);
    for (const char* part :
         {"holding registers 0 to 999", "--refuse-write ADDR", "--scenario NAME", "mains-failure", "--units N,N,..."})
        EXPECT_NE(run.out.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace e2e
