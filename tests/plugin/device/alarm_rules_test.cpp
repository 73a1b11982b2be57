// The alarm rules each closed cycle hands the controller, by alarm-evaluation mode.
#include "tests/support/device_harness.h"
#include "tests/support/quiet_stdout.h"

using test::Bytes;
using test::Harness;

namespace {

// Closes cycles on a device and checks the batches of alarm rules that its recording link
// receives. The helper sets the mode first, because the close evaluates it, then places the alarm
// bytes at offset 35 of a zeroed 235-byte record (so at most 200 bytes fit) and loads that as a
// cache, which closes one cycle. A batch counts even when it is empty, so exactly one is expected
// in every mode. The last two cases do without the helper: one polls two cycles on one device, the
// other calls the group walkers directly.
std::vector<rule_value> rules_after_cycle(int b_mode, const Bytes& alarm_bytes, std::string* log = nullptr) {
    Harness h;
    Json::Value settings;
    settings["appSetting"]["b_mode"] = b_mode;
    Bytes record(235, 0);
    std::copy(alarm_bytes.begin(), alarm_bytes.end(), record.begin() + 35);
    testing::internal::CaptureStdout();
    h.device.InitSetting(settings);
    h.device.LoadFromCache(record.data(), 235);
    const std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    EXPECT_EQ(h.link.rule_batches.size(), 1u);
    // EXPECT_EQ does not leave the function, so a missing batch has to be handled here before
    // index 0 is read.
    return h.link.rule_batches.empty() ? std::vector<rule_value>{} : h.link.rule_batches[0];
}

TEST(AlarmRules, NoWholeUnitRulesInModesOneToThree) {
    for (int mode : {1, 2, 3}) {
        std::string log;
        // All 33 inputs are set, so the empty batch comes from the mode and not from a lack of
        // active alarms.
        EXPECT_TRUE(rules_after_cycle(mode, Bytes(33, 1), &log).empty()) << mode;
        EXPECT_NE(log.find("rvSize is 0\n"), std::string::npos);
    }
}

TEST(AlarmRules, ThirtyRulesInEveryOtherMode) {
    for (int mode : {0, 4, -1}) {
        std::string log;
        const auto rules = rules_after_cycle(mode, Bytes(33, 0), &log);
        ASSERT_EQ(rules.size(), 30u) << mode;
        EXPECT_NE(log.find("rvSize is 30\n"), std::string::npos);
        for (std::size_t i = 0; i < rules.size(); ++i) {
            EXPECT_EQ(rules[i].type, 2);
            EXPECT_EQ(rules[i].code, "12017");
            EXPECT_EQ(rules[i].code_name, "12017");
            EXPECT_EQ(rules[i].signal, rules[i].signal_name);
            EXPECT_FALSE(rules[i].state);
            // Sequence numbers count from 1: index 0 carries 1 and index 29 carries 30.
            EXPECT_EQ(rules[i].sequence, i + 1);
        }
    }
}

// clang-format off
TEST(AlarmRules, NamesAndStatesFollowTheAlarmInputs) {
    // Inputs 10064.. at bytes 0..; 10074 (byte 10), 10085 and 10086 (21, 22) yield no rule.
    Bytes alarms(33, 0);
    alarms[0] = 1;    // 10064
    alarms[10] = 1;   // 10074: no rule
    alarms[11] = 2;   // 10075: any nonzero byte counts
    alarms[21] = 1;   // 10085: no rule
    alarms[22] = 1;   // 10086: no rule
    alarms[32] = 1;   // 10096
    const auto rules = rules_after_cycle(0, alarms);
    ASSERT_EQ(rules.size(), 30u);
    struct Expected {
        // Position in the batch, which falls behind the input byte after each skipped input: byte
        // 11 is index 10, byte 23 is index 20 and byte 32 is index 29.
        std::size_t index;
        const char* name;
        bool state;
    } expected[] = {
        {0, "整机告警位-整流器故障", true},       {9, "整机告警位-初始化故障", false},
        {10, "整机告警位-充电器故障", true},      {19, "整机告警位-回馈保护", false},
        {20, "整机告警位-过载", false},          {24, "整机告警位-电池欠压预告警", false},
        {29, "整机告警位-旁路过流", true},
    };
    for (const Expected& e : expected) {
        EXPECT_EQ(rules[e.index].signal, e.name) << e.index;
        EXPECT_EQ(rules[e.index].state, e.state) << e.name;
    }
    int set = 0;
    for (const auto& rule : rules) set += rule.state ? 1 : 0;
    // Six input bytes are nonzero, but bytes 10, 21 and 22 yield no rule, which leaves bytes 0, 11
    // and 32.
    EXPECT_EQ(set, 3);
}
// clang-format on

// Every close starts its own batch: numbered from 1 again, nothing left from the last one.
TEST(AlarmRules, EachCloseHandsOverItsOwnThirty) {
    Harness h;
    Json::Value settings;
    settings["appSetting"]["b_mode"] = 0;
    {
        test::QuietStdout quiet;
        h.device.InitSetting(settings);
        // Both cycles run on the same device, so rules left over from the first would show as a
        // larger second batch or as numbering that goes on from 31.
        for (int cycle = 0; cycle < 2; ++cycle) {
            h.device.RefreshStatus();
            for (const Bytes& answer : test::cycle_answers()) h.feed(answer);
        }
    }
    ASSERT_EQ(h.link.rule_batches.size(), 2u);
    for (const auto& batch : h.link.rule_batches) {
        ASSERT_EQ(batch.size(), 30u);
        for (std::size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch[i].sequence, i + 1);
    }
}

TEST(AlarmRules, GroupWalkersOnlyStepOverTheirGroup) {
    Harness h;
    char zeros[42] = {};
    char ones[42];
    std::fill(std::begin(ones), std::end(ones), static_cast<char>(0xFF));
    EXPECT_EQ(h.device._pelmora_ModuleData1_alert(zeros, "", 0, "1"), 42);
    // Different bytes and different arguments give the same 42, so the step depends on the group
    // and not on its contents.
    EXPECT_EQ(h.device._pelmora_ModuleData1_alert(ones, "x", 5, "9"), 42);
    EXPECT_EQ(h.device._pelmora_BatteryInfo_alert(ones, "", 0, "1"), 6);
    EXPECT_EQ(h.device._pelmora_BatteryV_alert(ones, "", 0, "1"), 2);
    EXPECT_EQ(h.device._pelmora_BatteryT_alert(ones, "", 0, "1"), 2);
    EXPECT_EQ(h.device._pelmora_BatteryR_alert(ones, "", 0, "1"), 2);
    EXPECT_EQ(h.document_text(), "null\n");  // nothing written
}

}  // namespace
