// Each value kind at its edges, through whole-unit rows whose value survives the render.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "plugin/signals/unit_signals.h"
#include "signal_test_support.h"

namespace pelmora::signals::testing {
namespace {

// `source` below 20000 is a discrete input (the byte is `value`), else an input register.
struct Case {
    // The address decides how the value is stored, so a case needs no separate field for the kind
    // of source.
    int source;
    // Cut to its low byte for a discrete input, so such a case must stay within 0 to 255; 256
    // would arrive as 0.
    uint16_t value;
    const char* name;
    const char* text;  // expected text, or nullptr for a number
    // Read only when text is nullptr; text cases put 0 here.
    double number;
};

// Writes the one source of a case into the record and leaves the rest as it was, so callers start
// from a zero record.
void apply(Pelmora_Data_t& record, const Case& c) {
    if (c.source < 20000)
        set_input(record, c.source, static_cast<uint8_t>(c.value));
    else
        set_register(record, c.source, c.value);
}

std::string describe(const Case& c) {
    return std::string(c.name) + " from " + std::to_string(c.source) + " = " + std::to_string(c.value);
}

// The inputs used here have no register twin; any other input would be overwritten before the
// check. Masks come in pairs: 0x0400 sets bit 10 alone and 0xFBFF sets all but bit 10, so a row
// that looks at a neighbouring bit fails one of them. Long decimals are the exact value of the
// float quotient: 2201 / 10 as a float is 220.100006103515625.
const Case kCases[] = {
    // two-state text, discrete input: 0, 1, anything else
    {10007, 0, "整机状态位-逆变主机(ECO状态)", "不在位", 0},
    {10007, 1, "整机状态位-逆变主机(ECO状态)", "在位", 0},
    {10007, 2, "整机状态位-逆变主机(ECO状态)", "无效值", 0},
    {10029, 255, "整机状态位-电池电压低关机", "无效值", 0},
    // four-state text, discrete input
    {10017, 0, "整机状态位-逆变开关机状态1", "关机", 0},
    {10018, 1, "整机状态位-逆变开关机状态2", "软启动", 0},
    {10017, 2, "整机状态位-逆变开关机状态1", "启动完毕未供电", 0},
    {10018, 3, "整机状态位-逆变开关机状态2", "正常供电中", 0},
    {10017, 4, "整机状态位-逆变开关机状态1", "无效值", 0},
    {10018, 255, "整机状态位-逆变开关机状态2", "无效值", 0},
    // two-state text, register bit: clear gives the first text, set the second
    {30083, 0x0000, "整机状态位-输入供电模式", "输入供电", 0},
    {30083, 0x0400, "整机状态位-输入供电模式", "电池供电", 0},
    {30083, 0xFBFF, "整机状态位-输入供电模式", "输入供电", 0},
    {30090, 0x8000, "整机系统状态-电池损坏", "状态有效", 0},
    {30089, 0x0040, "整机系统状态-后备时间计算位", "已计算", 0},
    // enumerated text: run state 0..11, then "无效值"
    {30080, 0, "整机状态数据-运行状态", "初始化", 0},
    {30080, 7, "整机状态数据-运行状态", "逆变启动中", 0},
    {30080, 11, "整机状态数据-运行状态", "故障模式", 0},
    {30080, 12, "整机状态数据-运行状态", "无效值", 0},
    {30080, 65535, "整机状态数据-运行状态", "无效值", 0},
    // enumerated text over 30081 bits 7-8: (bit 8 << 1) | bit 7
    {30081, 0x0000, "整机状态位-UPS供电状态", "均不供电", 0},
    {30081, 0x0080, "整机状态位-UPS供电状态", "旁路供电", 0},
    {30081, 0x0100, "整机状态位-UPS供电状态", "逆变供电", 0},
    {30081, 0x0180, "整机状态位-UPS供电状态", "无效值", 0},
    {30081, 0xFE7F, "整机状态位-UPS供电状态", "均不供电", 0},
    // enumerated text over 30081 bits 9-10, bit 9 the low one; 30082 bit 13 plays no part
    {30081, 0x0200, "整机状态位-逆变开关机状态", "软启动", 0},
    {30081, 0x0400, "整机状态位-逆变开关机状态", "启动完毕未供电", 0},
    {30081, 0x0600, "整机状态位-逆变开关机状态", "正常供电中", 0},
    {30082, 0x2000, "整机状态位-逆变开关机状态", "关机", 0},
    // scaled number: float(raw) / float(divisor), widened
    {30000, 0, "整机数据-输入A相电压", nullptr, 0.0},
    {30000, 2201, "整机数据-输入A相电压", nullptr, 220.100006103515625},
    {30000, 2200, "整机数据-输入A相电压", nullptr, 220.0},
    {30000, 500, "整机数据-输入A相电压", nullptr, 50.0},
    {30010, 987, "整机数据-输出A相电压", nullptr, 98.6999969482421875},
    {30039, 65535, "整机数据-环境温度", nullptr, 6553.5},
    {30038, 65535, "整机数据-电池温度", nullptr, 6553.5},
    {30007, 98, "整机数据-输入A相功率因数", nullptr, 0.980000019073486328125},
    {30019, 1, "整机数据-输出C相有功功率", nullptr, 0.00999999977648258209228515625},
    {30065, 999, "并机数据-并机输出A相有功功率", nullptr, 0.999000012874603271484375},
    {30067, 65535, "并机数据-并机输出C相有功功率", nullptr, 65.535003662109375},
    {30020, 87, "整机数据-输出A相负载率", nullptr, 87.0},
    {30037, 65535, "整机数据-电池后备时间", nullptr, 65535.0},
    {30061, 1, "并机数据-并机逆变供电台数", nullptr, 1.0},
    // bit number: 30082 bit 11 alone decides
    {30082, 0x0000, "整机状态位-逆变待机(ECO 状态位)", nullptr, 0.0},
    {30082, 0x0800, "整机状态位-逆变待机(ECO 状态位)", nullptr, 1.0},
    {30082, 0xF7FF, "整机状态位-逆变待机(ECO 状态位)", nullptr, 0.0},
    {30081, 0x0002, "整机状态位-逆变主机", nullptr, 1.0},
};

TEST(SignalValueKinds, TextsAndNumbersAtTheirEdges) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(describe(c));
        Pelmora_Data_t record = zero_record();
        apply(record, c);
        const Json::Value doc = render_unit(record);
        // The document is const, so a misspelt name is not added but reads as null and fails the
        // type check below.
        const Json::Value& member = doc[c.name];
        if (c.text != nullptr) {
            // The type is checked first because asString() also converts numbers and booleans,
            // which would hide a member of the wrong type.
            ASSERT_EQ(member.type(), Json::stringValue);
            EXPECT_EQ(member.asString(), c.text);
        } else {
            // Whole results such as 87 must be stored as real numbers too, not as integers.
            ASSERT_EQ(member.type(), Json::realValue);
            // An exact comparison is intended: a tolerance would accept a quotient computed in
            // double.
            EXPECT_EQ(member.asDouble(), c.number);
        }
    }
}

// Covers each measurement row, with the divisors written out again here instead of being taken
// from the tables, so a wrong divisor in a row cannot confirm itself.
TEST(SignalValueKinds, MeasurementDivisorsByRegister) {
    struct Span {
        int first;
        int last;
        float divisor;  // 1: none
    };
    // clang-format off
    const Span spans[] = {
        {30000, 30006, 10},  {30007, 30009, 100}, {30010, 30016, 10}, {30017, 30019, 100},
        {30020, 30022, 1},   {30023, 30025, 100}, {30026, 30035, 10}, {30036, 30037, 1},
        {30038, 30039, 10},  {30060, 30061, 1},   {30062, 30067, 1000},
    };
    // clang-format on
    // Each register holds its own raw value, so a row reading the wrong register shows too.
    const auto raw_of = [](int reg) { return static_cast<uint16_t>(reg - 29000); };
    // An address outside the spans gives 0, and dividing its nonzero raw value by that yields
    // infinity, so a row for an unlisted register fails. Both returns must be float, or the
    // lambda's return type cannot be deduced.
    const auto divisor_of = [&](int reg) {
        for (const Span& span : spans)
            if (reg >= span.first && reg <= span.last) return span.divisor;
        return 0.0f;
    };
    Pelmora_Data_t record = zero_record();
    // All 48 registers are filled in one record. Raw values run from 1000 for 30000 to 1067 for
    // 30067, with no repeats.
    for (const Span& span : spans)
        for (int reg = span.first; reg <= span.last; ++reg) set_register(record, reg, raw_of(reg));
    const Json::Value doc = render_unit(record);

    std::set<int> checked;
    const auto check = [&](const Signal& row) {
        SCOPED_TRACE(row.name);
        // Divides in float and widens only afterwards, as the render does. Register 30001 holds
        // 1001, and 1001 / 10 gives 100.09999847412109375 this way; a division in double would
        // give a different number and the exact comparison would fail.
        const float quotient = static_cast<float>(raw_of(row.address)) / divisor_of(row.address);
        EXPECT_EQ(doc[row.name], Json::Value(static_cast<double>(quotient)));
        checked.insert(row.address);
    };
    for (const Signal& row : kUnitMeasurements) check(row);
    for (const Signal& row : kParallelMeasurements) check(row);
    // 40 unit and 8 parallel registers. The set holds distinct addresses, so two rows reading the
    // same register leave it short.
    EXPECT_EQ(checked.size(), 48u);
}

// An alarm is written twice, as a text under its name and as a boolean in "AlertArray"; both must
// follow the same source.
TEST(SignalValueKinds, AlarmFlagWritesTextAndAlertEntry) {
    struct AlarmCase {
        int source;
        uint16_t value;
        const char* name;
        bool set;
    };
    // Any nonzero byte raises an input's alarm, while a register alarm depends on its own bit:
    // 0x0080 is bit 7 alone and 0xFF7F is every bit except 7.
    const AlarmCase cases[] = {
        {10066, 0, "整机告警位-辅助电源故障", false},    {10066, 1, "整机告警位-辅助电源故障", true},
        {10066, 2, "整机告警位-辅助电源故障", true},     {10091, 255, "整机告警位-电池欠压预告警", true},
        {30086, 0x0080, "整机告警位-BUS电压异常", true}, {30086, 0xFF7F, "整机告警位-BUS电压异常", false},
        {30088, 0x8000, "整机告警位-输入缺零", true},
    };
    for (const AlarmCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.source) + " = " + std::to_string(c.value));
        Pelmora_Data_t record = zero_record();
        // Only the source and value matter to apply(); the remaining members are filler.
        apply(record, Case{c.source, c.value, c.name, nullptr, 0});
        const Json::Value doc = render_unit(record);
        EXPECT_EQ(doc[c.name], Json::Value(c.set ? "告警" : "正常"));
        const Json::Value& entry = doc["AlertArray"][c.name];
        // Checked before asBool(), which would also turn a number into a boolean.
        ASSERT_EQ(entry.type(), Json::booleanValue);
        EXPECT_EQ(entry.asBool(), c.set);
    }
}

// Fields are printed as plain numbers, without padding or a range check: month 3 gives "3", and a
// record of zeros or of 0xFF still gives a text. The one-byte fields must come out as digits, not
// as characters.
TEST(SignalValueKinds, UpdateTimeTextHasNoLeadingZeros) {
    struct StampCase {
        uint16_t year;
        uint8_t month, day, hour, minute, second;
        const char* text;
    };
    const StampCase cases[] = {
        {2024, 3, 5, 7, 8, 9, "2024-3-5 7:8:9"},
        {2023, 12, 31, 23, 59, 0, "2023-12-31 23:59:0"},
        {2024, 1, 9, 10, 0, 5, "2024-1-9 10:0:5"},
        {0, 0, 0, 0, 0, 0, "0-0-0 0:0:0"},
        {65535, 255, 255, 255, 255, 255, "65535-255-255 255:255:255"},
    };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.text);
        Pelmora_Data_t record = zero_record();
        set_stamp(record, c.year, c.month, c.day, c.hour, c.minute, c.second);
        Json::Value doc;
        render_update_time(record, doc);
        // Rendering into an empty document shows that this call adds its one member and no
        // "AlertArray".
        EXPECT_EQ(doc.size(), 1u);
        EXPECT_EQ(doc["更新时间"], Json::Value(c.text));
    }
}

}  // namespace
}  // namespace pelmora::signals::testing
