// A simulator that moves: a mains failure seen through the plug-in's documents and the
// headline from start to end, and a swinging load marked as it changes in show --watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <vector>

#include "e2e_support.h"
#include "host/view/headline.h"

namespace e2e {
namespace {

constexpr const char* kMainsAlarm = "整机告警位-市电电压异常";  // 10093, 30088 bit 6
constexpr const char* kRunState = "整机状态数据-运行状态";      // 30080
constexpr const char* kCharge = "整机数据-电池容量率";          // 30036
constexpr const char* kBatteryVolts = "整机数据-正组电池电压";  // 30030

TEST(Scenario, MainsFailsThenReturnsAndTheBatteryRecharges) {
    // Ten times faster: 1 s on mains, 6 s on battery, then mains again with the battery
    // recharging for about 40 s.
    ChildProcess host(host_command({"--sim-arg=--scenario=mains-failure", "--sim-arg=--scenario-speed=10"}));
    const auto deadline = Clock::now() + kWatchdog;
    // A cycle's requests may straddle the failure or the return; the alarm (30088 bit 6, the
    // seventh request) tells which side its end is on. A document between two others on the
    // same side is wholly on that side.
    std::vector<Json::Value> documents;
    std::vector<bool> alarm;
    std::size_t returned = 0;  // the first document after the outage
    while (host.wait_for_stdout_lines(documents.size() + 1, deadline)) {
        documents.push_back(json_lines(text_lines(host.out())[documents.size()])[0]);
        alarm.push_back(documents.back()["AlertArray"][kMainsAlarm].asBool());
        const std::size_t last = documents.size() - 1;
        if (returned == 0 && last > 0 && alarm[last - 1] && !alarm[last]) returned = last;
        if (returned != 0 && last == returned + 1) break;
    }
    host.send_signal(SIGTERM);
    host.finish(deadline);
    ASSERT_NE(returned, 0u) << "the outage and the return were both seen: " << host.err();
    ASSERT_EQ(documents.size(), returned + 2);

    double lowest_charge = 100.0, lowest_volts = 1e9;
    std::size_t inside = 0;
    for (std::size_t i = 1; i + 1 < returned; ++i) {
        if (!alarm[i - 1] || !alarm[i]) continue;
        const Json::Value& document = documents[i];
        ++inside;
        // The later of each name's two sources is the one the document keeps: 30083 bits
        // 10, 14 and 8, 30080 = 5, and module 1's 30110 bit 8.
        EXPECT_EQ(document["整机状态位-输入供电模式"].asString(), "电池供电");
        EXPECT_EQ(document["整机状态位-整流器状态"].asString(), "停止");
        EXPECT_EQ(document["整机状态位-电池充电"].asString(), "未充电");
        EXPECT_EQ(document["模块1-整流模块电池充电"].asString(), "未充电");
        EXPECT_EQ(document[kRunState].asString(), "电池状态");
        EXPECT_EQ(document["整机数据-输入A相电压"].asDouble(), 0.0);
        EXPECT_EQ(document["整机数据-旁路A相电压"].asDouble(), 0.0);
        EXPECT_GT(document["整机数据-正组电池放电电流"].asDouble(), 20.0);
        // Inverter still supplying (30081 bits 7-8), from the battery. Alarms: the mains'
        // voltage and frequency and the bypass beyond tracking and protection, each for the
        // whole unit and for module 1: eight signals, four alarms in the headline.
        const pelhost::Headline headline = pelhost::headline_of(document);
        EXPECT_EQ(headline.supply, "on battery");
        int raised = 0;
        for (const auto& name : document["AlertArray"].getMemberNames())
            raised += document["AlertArray"][name].asBool() ? 1 : 0;
        EXPECT_EQ(raised, 8);
        EXPECT_EQ(headline.alarms, 4u);
        lowest_charge = std::min(lowest_charge, document[kCharge].asDouble());
        lowest_volts = std::min(lowest_volts, document[kBatteryVolts].asDouble());
    }
    ASSERT_GT(inside, 0u);
    // A minute on a 45-minute battery: falling to 97.8 %, from 250.0 V under load down.
    EXPECT_LT(lowest_charge, 100.0);
    EXPECT_GE(lowest_charge, 98.0);
    EXPECT_LT(lowest_volts, 250.0);

    const Json::Value& back = documents[returned + 1];
    EXPECT_EQ(back["整机状态位-输入供电模式"].asString(), "输入供电");
    EXPECT_EQ(back["整机状态位-整流器状态"].asString(), "工作");
    EXPECT_EQ(back["整机状态位-电池充电"].asString(), "充电");
    EXPECT_EQ(back["模块1-整流模块电池充电"].asString(), "电池充电");
    EXPECT_EQ(back[kRunState].asString(), "市电状态");
    EXPECT_EQ(back["整机数据-旁路A相电压"].asDouble(), 220.0);
    const pelhost::Headline headline = pelhost::headline_of(back);
    EXPECT_EQ(headline.supply, "on mains");
    EXPECT_EQ(headline.alarms, 0u);
    // Recharging at the charger's 5.0 A: the charge does not jump back to 100 % nor the
    // voltage to the 270.0 V float.
    EXPECT_EQ(back["整机数据-正组电池充电电流"].asDouble(), 5.0);
    EXPECT_LT(back[kCharge].asDouble(), 100.0);
    EXPECT_GT(back[kBatteryVolts].asDouble(), lowest_volts);
    EXPECT_LT(back[kBatteryVolts].asDouble(), 270.0);
}

// A mains failure kept with --history: `history --events` lists it afterwards, the alarms of the
// unit and of module 1 once each, and `show` on the same file names the outage under its headline.
TEST(Scenario, AMainsFailureIsListedAfterwardsFromTheHistory) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    // Ten times faster: 1 s on mains, 6 s on battery, then mains again.
    ChildProcess host(
        host_command({"--history", db, "--sim-arg=--scenario=mains-failure", "--sim-arg=--scenario-speed=10"}));
    const auto deadline = Clock::now() + kWatchdog;
    // Each event is said as it happens; the mains' return is the last of the outage's.
    const bool returned = host.wait_for_stderr("unit 1: on mains at ", deadline);
    host.send_signal(SIGTERM);
    const Finished polled = host.finish(deadline);
    ASSERT_TRUE(returned) << polled.err;
    EXPECT_NE(polled.err.find("pelmora-host: unit 1: on battery at "), std::string::npos) << polled.err;

    const Finished listed = run({kHost, "history", db, "--events"});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    const std::vector<std::string> lines = text_lines(listed.out);
    const std::regex line("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d) unit 1 (.+)$");
    std::vector<std::string> times, events;
    for (const std::string& text : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        times.push_back(match[1]);
        events.push_back(match[2]);
    }
    const auto at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    const auto battery = at("on battery");
    const auto mains = at("on mains");
    ASSERT_LT(battery, mains) << listed.out;
    ASSERT_LT(mains, static_cast<long>(events.size())) << listed.out;
    EXPECT_EQ(std::count(events.begin(), events.end(), "on battery"), 1) << listed.out;
    // The mains' voltage and frequency (30088 bits 6-7, module 30115 bits 6-7) and the bypass
    // beyond protection and tracking (30085 bits 4-5, module 30116 bits 4-5): each raised once
    // before the mains came back and cleared once after it failed, unit and module together.
    for (const char* alarm : {"市电电压异常", "市电频率异常", "旁路超保护", "旁路超跟踪"}) {
        std::vector<long> raised, cleared;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].find(alarm) == std::string::npos) continue;
            if (events[i].rfind("alarm raised: ", 0) == 0) raised.push_back(static_cast<long>(i));
            if (events[i].rfind("alarm cleared: ", 0) == 0) cleared.push_back(static_cast<long>(i));
        }
        ASSERT_EQ(raised.size(), 1u) << alarm << "\n" << listed.out;
        ASSERT_EQ(cleared.size(), 1u) << alarm << "\n" << listed.out;
        EXPECT_LT(raised[0], mains) << alarm;
        EXPECT_GT(cleared[0], battery) << alarm;
        // Both sources, named by the unit's signal. The unit's word and the module's are read by
        // requests of their own: when the mains goes or comes back between the two, one source
        // is a cycle ahead of the other, and the event names the one that was first (raised) or
        // last (cleared) alone.
        const std::string unit = std::string("整机告警位-") + alarm;
        for (const auto& [index, verb] :
             {std::pair{raised[0], "alarm raised: "}, std::pair{cleared[0], "alarm cleared: "}}) {
            const std::string& event = events[static_cast<std::size_t>(index)];
            const std::string named = event.substr(std::string(verb).size());
            EXPECT_TRUE(named == unit + " (unit, module 1)" || named == unit ||
                        named == std::string("模块1-整流模块") + alarm ||
                        named == std::string("模块1-逆变模块") + alarm)
                << event;
        }
    }
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << listed.out;

    // One cycle on mains, with the file's last outage under the headline: from a full battery
    // down by the 2.2 % a minute of the built-in image's 45 minutes, for some seconds.
    const Finished shown = run(host_command({"show", "--history", db}));
    ASSERT_EQ(shown.exit_status, 0) << shown.err;
    const std::vector<std::string> top = text_lines(shown.out);
    ASSERT_GE(top.size(), 2u) << shown.out;
    EXPECT_EQ(top[0].rfind("on mains · ", 0), 0u) << shown.out;
    EXPECT_TRUE(std::regex_match(
        top[1], std::regex("last outage (\\d{4}-\\d\\d-\\d\\d )?\\d\\d:\\d\\d:\\d\\d–(\\d{4}-\\d\\d-\\d\\d )?"
                           "\\d\\d:\\d\\d:\\d\\d, \\d+ s, battery 100 → 9[789](\\.\\d+)? %")))
        << shown.out;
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
    for (const char* part : {"holding registers 0 to 999", "--refuse-write ADDR", "--scenario NAME", "mains-failure",
                             "--outage-s S", "--scenario-speed K", "--units N,N,..."})
        EXPECT_NE(run.out.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace e2e
