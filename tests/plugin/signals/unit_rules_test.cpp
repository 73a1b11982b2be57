// The whole-unit alarm rules: order, names, and states from the discrete inputs alone.
#include "plugin/device/unit_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "signal_test_support.h"

namespace pelmora::signals::testing {
namespace {

using Rules = std::vector<std::pair<std::string, bool>>;

// Runs the rules and keeps what the callback receives, in call order. Names are copied into
// strings, so the tests do not depend on how long the pointers stay valid.
Rules collect(const Pelmora_Data_t& record) {
    Rules rules;
    alarms::for_each_unit_rule(record, [&](const char* name, bool state) { rules.emplace_back(name, state); });
    return rules;
}

// Rule order: sequence number - 1 indexes this list.
// clang-format off
const std::pair<int, const char*> kExpected[] = {
    {10064, "整机告警位-整流器故障"},       {10065, "整机告警位-逆变器故障"},
    {10066, "整机告警位-辅助电源故障"},     {10067, "整机告警位-风扇故障"},
    {10068, "整机告警位-输入晶闸管故障"},   {10069, "整机告警位-逆变晶闸管故障"},
    {10070, "整机告警位-旁路晶闸管故障"},   {10071, "整机告警位-熔丝断"},
    {10072, "整机告警位-母线电压异常"},     {10073, "整机告警位-初始化故障"},
    {10075, "整机告警位-充电器故障"},       {10076, "整机告警位-并机故障"},
    {10077, "整机告警位-开机无效"},         {10078, "整机告警位-逆变直流分量过大"},
    {10079, "整机告警位-输入电压相序反"},   {10080, "整机告警位-输入缺零"},
    {10081, "整机告警位-旁路反序"},         {10082, "整机告警位-电池反"},
    {10083, "整机告警位-电池无"},           {10084, "整机告警位-回馈保护"},
    {10087, "整机告警位-过载"},             {10088, "整机告警位-并机过载"},
    {10089, "整机告警位-电池电压低"},       {10090, "整机告警位-电池电压高"},
    {10091, "整机告警位-电池欠压预告警"},   {10092, "整机告警位-市电频率异常"},
    {10093, "整机告警位-市电电压异常"},     {10094, "整机告警位-旁路超跟踪"},
    {10095, "整机告警位-旁路超保护"},       {10096, "整机告警位-旁路过流"},
};
// clang-format on

TEST(SignalUnitRules, ThirtyRulesInOrderAllClearForAZeroRecord) {
    const Rules rules = collect(zero_record());
    // ASSERT, not EXPECT: the loop below uses the same index for kExpected, which has 30 entries,
    // and more rules than that would read past its end.
    ASSERT_EQ(rules.size(), 30u);
    EXPECT_EQ(alarms::kUnitRuleCount, 30u);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(rules[i].first, kExpected[i].second);
        EXPECT_FALSE(rules[i].second);
    }
}

// Each input is set alone, and all 30 states are compared, so a rule reading its neighbour's input
// fails twice: once for itself and once for the neighbour. The bytes 2 and 255 show that any
// nonzero value raises the alarm, not just 1.
TEST(SignalUnitRules, EachInputSetsItsOwnRuleOnly) {
    for (std::size_t i = 0; i < std::size(kExpected); ++i) {
        for (int byte : {1, 2, 255}) {
            SCOPED_TRACE(std::to_string(kExpected[i].first) + " = " + std::to_string(byte));
            Pelmora_Data_t record = zero_record();
            set_input(record, kExpected[i].first, static_cast<uint8_t>(byte));
            const Rules rules = collect(record);
            ASSERT_EQ(rules.size(), 30u);
            for (std::size_t j = 0; j < rules.size(); ++j) EXPECT_EQ(rules[j].second, i == j) << "rule " << j + 1;
        }
    }
}

TEST(SignalUnitRules, StatesComeFromTheInputsNotTheRegisters) {
    // The order of these steps matters. The fill sets every register bit, alarm words included;
    // the memset then clears the discrete alarm inputs alone. A rule that looked at a register
    // would therefore be on.
    Pelmora_Data_t record = record_filled_with(0xFF);
    std::memset(record.alarm_bits, 0, sizeof record.alarm_bits);
    // These three inputs lie in the block just cleared, so they are set afterwards. They have no
    // rule, and setting them must turn none on.
    for (int unruled : {10074, 10085, 10086}) set_input(record, unruled, 1);
    for (const auto& rule : collect(record)) EXPECT_FALSE(rule.second) << rule.first;
}

// Only modes 1 to 3 switch the rules off. 0 and 4 are the nearest values outside, and negative or
// very large modes count as enabled.
TEST(SignalUnitRules, ModeAndCode) {
    EXPECT_STREQ(alarms::kRuleCode, "12017");
    for (int mode : {INT_MIN, -1, 0, 4, 5, INT_MAX}) EXPECT_TRUE(alarms::unit_rules_enabled(mode)) << mode;
    for (int mode : {1, 2, 3}) EXPECT_FALSE(alarms::unit_rules_enabled(mode)) << mode;
}

}  // namespace
}  // namespace pelmora::signals::testing
