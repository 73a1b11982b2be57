// The power-module group and the battery-cell renderers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "signal_test_support.h"

namespace pelmora::signals::testing {
namespace {

// The raw bytes of one module group as the renderer reads them: registers 30099 to 30119, two
// bytes each, which makes 21 * 2 = 42. They start at zero, so a test sets just the registers it
// cares about.
struct Group {
    uint8_t bytes[42] = {};

    // Register 30099 sits at offset 0 and 30119 at offset 40, the last pair. There is no range
    // check, so reg must stay within 30099 to 30119 or the write lands outside bytes.
    void set(int reg, uint16_t value) { store_le16(bytes + 2 * (reg - 30099), value); }
};

// Renders into a new document, so nothing from an earlier render can hide a missing member. With
// the default arguments the names begin with "模块1-".
Json::Value render(const Group& group, const char* prefix = "", const char* index_text = "1") {
    Json::Value doc;
    render_module_group(reinterpret_cast<const char*>(group.bytes), prefix, index_text, doc);
    return doc;
}

Group filled(uint8_t byte) {
    Group group;
    std::memset(group.bytes, byte, sizeof group.bytes);
    return group;
}

// Every member that is not an alarm: value with all bits clear, value with all bits set.
struct Plain {
    const char* name;
    // Json::Value lets a row expect either a number or a text. Its equality compares the type as
    // well, so a row with 0.0 needs a real and would fail on an integer 0.
    Json::Value zero;
    Json::Value ones;
};

// Checks the two extremes of each field. The numeric rows are tenths, so 0xFFFF gives 65535 / 10 =
// 6553.5. The 43 rows here and the 51 alarms checked below add up to the 94 members.
TEST(SignalModuleGroup, AllZeroAndAllOnesGroups) {
    const Plain plain[] = {
        {"模块1-（逆变）正母线电压", 0.0, 6553.5},
        {"模块1-（逆变）负母线电压", 0.0, 6553.5},
        {"模块1-逆变A相电压", 0.0, 6553.5},
        {"模块1-逆变B相电压", 0.0, 6553.5},
        {"模块1-逆变C相电压", 0.0, 6553.5},
        {"模块1-逆变A相电流", 0.0, 6553.5},
        {"模块1-逆变B相电流", 0.0, 6553.5},
        {"模块1-逆变C相电流", 0.0, 6553.5},
        {"模块1-逆变频率", 0.0, 6553.5},
        {"模块1-整流温度", 0.0, 6553.5},
        {"模块1-逆变温度", 0.0, 6553.5},
        {"模块1-整流模块通讯联机", "通讯无", "通讯联机"},
        {"模块1-整流模块负组电池均浮充", "浮充", "均充"},
        {"模块1-整流模块正组电池均浮充", "浮充", "均充"},
        {"模块1-整流模块电池充电", "未充电", "电池充电"},
        {"模块1-整流模块电池自检", "未自检", "电池自检中"},
        {"模块1-整流模块输入供电模式", "电池供电", "输入供电"},
        {"模块1-整流模块输入供电状态", "不工作", "工作"},
        {"模块1-整流模块整流器限流", "不限流", "限流状态"},
        {"模块1-整流模块紧急关机", "正常", "紧急关机"},
        {"模块1-整流模块整流器状态", "停止", "工作"},
        {"模块1-整流模块输入空开状态", "断开", "闭合"},
        {"模块1-逆变模块逆变待机(ECO状态位)", "无效", "有效"},
        {"模块1-逆变模块LBS系统激活", "无效", "有效"},
        {"模块1-并机系统转旁路", "无效", "有效"},
        {"模块1-逆变模块负载冲击切旁路", "无效", "有效"},
        {"模块1-逆变模块过载延时到关机", "无效", "有效"},
        {"模块1-逆变模块切换次数到", "无效", "有效"},
        {"模块1-逆变模块逆变主机", "无效", "有效"},
        {"模块1-逆变模块启动容量不足", "无效", "有效"},
        {"模块1-逆变模块紧急关机提示", "无效", "有效"},
        {"模块1-逆变模块关机将导致过载告警", "无效", "有效"},
        {"模块1-逆变模块关机将导致断电告警", "无效", "闭合"},
        {"模块1-逆变模块间断切换提示", "无效", "闭合"},
        {"模块1-逆变模块UPS供电状态", "均不供电", "旁路供电"},
        {"模块1-逆变模块开关机状态", "关机", "正常供电中"},
        {"模块1-逆变模块外部输出空开状态", "断开", "闭合"},
        {"模块1-逆变模块旁路柜旁路空开状态", "断开", "闭合"},
        {"模块1-逆变模块维修旁路空开状态", "断开", "闭合"},
        {"模块1-逆变模块输出空开状态", "断开", "闭合"},
        {"模块1-逆变模块旁路空开状态", "断开", "闭合"},
        {"模块1-（整流）正母线电压", 0.0, 6553.5},
        {"模块1-（整流）负母线电压", 0.0, 6553.5},
    };
    const Json::Value zeros = render(filled(0x00));
    const Json::Value ones = render(filled(0xFF));
    for (const Plain& p : plain) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(zeros[p.name], p.zero);
        EXPECT_EQ(ones[p.name], p.ones);
        EXPECT_FALSE(zeros["AlertArray"].isMember(p.name));
    }
    // 94 members and "AlertArray"; the other 51 are the alarms.
    EXPECT_EQ(zeros.size(), 95u);
    // Fixes the number of alarms before the loop, which takes its names from this object and would
    // pass without checking anything if it were empty.
    ASSERT_EQ(zeros["AlertArray"].size(), 51u);
    for (const std::string& name : zeros["AlertArray"].getMemberNames()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(zeros[name], Json::Value("正常"));
        EXPECT_EQ(zeros["AlertArray"][name], Json::Value(false));
        EXPECT_EQ(ones[name], Json::Value("告警"));
        EXPECT_EQ(ones["AlertArray"][name], Json::Value(true));
    }
}

// Sets one bit at a time in the status and alarm registers and compares the result with the
// all-zero render, so a bit that is ignored, moves two members or moves a wrong alarm entry shows
// up.
TEST(SignalModuleGroup, EachRenderedBitMovesOneMember) {
    struct Unrendered {
        int reg;
        uint16_t bits;
    };
    // Masks of the bits that must leave the document unchanged; a register without a row has all
    // 16 bits rendered. For the alarm registers 30114 to 30117 that leaves 16 + 10 + 16 + 9 = 51
    // bits, one for each alarm.
    const Unrendered unrendered[] = {
        {30110, 0x003F}, {30111, 0x7FFF}, {30112, 0x0080}, {30113, 0x07FF}, {30115, 0x003F}, {30117, 0x007F},
    };
    const Json::Value baseline = render(Group{});
    for (int reg = 30110; reg <= 30117; ++reg) {
        uint16_t silent = 0;
        for (const Unrendered& u : unrendered)
            if (u.reg == reg) silent = u.bits;
        for (int bit = 0; bit < 16; ++bit) {
            SCOPED_TRACE(std::to_string(reg) + " bit " + std::to_string(bit));
            Group group;
            group.set(reg, static_cast<uint16_t>(1u << bit));
            const Json::Value doc = render(group);
            if (silent & (1u << bit)) {
                // Compares whole documents, so a silent bit may neither change a member nor add
                // one.
                EXPECT_EQ(doc, baseline);
                continue;
            }
            const std::set<std::string> changed = changed_signals(baseline, doc);
            EXPECT_EQ(changed.size(), 1u);
            // From 30114 on the bits are alarms: the text member and the "AlertArray" entry must
            // change under the same name. Below that they are plain states and must leave
            // "AlertArray" alone.
            EXPECT_EQ(changed_alerts(baseline, doc), reg >= 30114 ? changed : std::set<std::string>{});
        }
    }
}

TEST(SignalModuleGroup, SingleRegisterValues) {
    struct Case {
        int reg;
        uint16_t value;
        const char* name;
        Json::Value expected;
    };
    // Covers what the all-zero and all-ones groups cannot tell apart. 0x0200 and 0x0400 of 30112
    // feed the same member, which reads "正常供电中" when both are set, and the paired 30110 rows would
    // catch two neighbouring bits being swapped. The long decimals are float results widened to
    // double: 2201 / 10 becomes 220.100006103515625, while 2200 / 10 is exactly 220.
    const Case cases[] = {
        {30112, 0x0200, "模块1-逆变模块开关机状态", "软启动"},
        {30112, 0x0400, "模块1-逆变模块开关机状态", "启动完毕未供电"},
        {30112, 0x0100, "模块1-逆变模块UPS供电状态", "旁路供电"},
        {30110, 0x8000, "模块1-整流模块输入空开状态", "闭合"},
        {30110, 0x8000, "模块1-整流模块整流器状态", "停止"},
        {30110, 0x4000, "模块1-整流模块整流器状态", "工作"},
        {30110, 0x4000, "模块1-整流模块输入空开状态", "断开"},
        {30115, 0x8000, "模块1-整流模块输入缺零", "告警"},
        {30114, 0x0001, "模块1-整流模块软启动失败", "告警"},
        {30117, 0x0080, "模块1-逆变模块BUS电压异常", "告警"},
        {30116, 0x8000, "模块1-逆变模块逆变器故障", "告警"},
        {30101, 2201, "模块1-逆变A相电压", 220.100006103515625},
        {30101, 2200, "模块1-逆变A相电压", 220.0},
        {30119, 1, "模块1-（整流）负母线电压", 0.100000001490116119384765625},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Group group;
        group.set(c.reg, c.value);
        EXPECT_EQ(render(group)[c.name], c.expected);
    }
}

TEST(SignalModuleGroup, ReadsUnalignedDataAndFillsBothPlaceholders) {
    // One spare byte in front of the 42 shifts the group by one, so 16-bit values do not start on
    // their natural boundary. Register 30101 then lies at 1 + 2 * 2 = 5.
    char buffer[43] = {};
    store_le16(buffer + 1 + 2 * (30101 - 30099), 2201);
    store_le16(buffer + 1 + 2 * (30115 - 30099), 0x8000);
    Json::Value doc;
    render_module_group(buffer + 1, "柜A-", "7", doc);
    EXPECT_EQ(doc["柜A-模块7-逆变A相电压"], Json::Value(220.100006103515625));
    EXPECT_EQ(doc["AlertArray"]["柜A-模块7-整流模块输入缺零"], Json::Value(true));
    EXPECT_EQ(doc.size(), 95u);
}

TEST(SignalModuleGroup, LongNamesAreCutAt127Bytes) {
    // Every name is cut to the same 127 bytes, so each row overwrites the one before: the
    // last row (a scaled number) holds the member, the last alarm row the entry.
    const std::string prefix(200, 'x');
    Group group;
    // 5 renders as 0.5, which tells the last scaled row apart from the other numeric rows, all
    // zero here.
    group.set(30119, 5);
    // The single alarm bit set, so the surviving entry is true only if the row for this bit is the
    // last alarm written.
    group.set(30116, 0x8000);
    const Json::Value doc = render(group, prefix.c_str());
    const std::string cut(127, 'x');
    // The shared cut name and "AlertArray".
    EXPECT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[cut], Json::Value(0.5));
    EXPECT_EQ(doc["AlertArray"].size(), 1u);
    EXPECT_EQ(doc["AlertArray"][cut], Json::Value(true));
}

// Rendering into a document that is already filled must overwrite members in place, without adding
// or accumulating anything. The two patterns mix set and clear bits in a state register and an
// alarm register.
TEST(SignalModuleGroup, RenderingTheSameGroupTwiceChangesNothing) {
    Group group;
    group.set(30112, 0x1234);
    group.set(30114, 0xA5A5);
    Json::Value doc = render(group);
    const Json::Value once = doc;
    render_module_group(reinterpret_cast<const char*>(group.bytes), "", "1", doc);
    EXPECT_EQ(doc, once);
}

TEST(SignalBatteryCell, ValuesScaledAndSigned) {
    using Renderer = void (*)(const char*, const char*, const char*, Json::Value&);
    struct Case {
        Renderer render;
        uint16_t raw;
        const char* name;
        double expected;
    };
    // Voltage and resistance are hundredths of an unsigned value, so 1234 gives 12.34 as a float.
    // Temperature is unscaled and signed: the bits of -10 are 65526 when read unsigned, and 0x8000
    // and 0x7FFF mark the ends of the range.
    const Case cases[] = {
        {render_battery_voltage, 0, "A#2电池电压", 0.0},
        {render_battery_voltage, 1234, "A#2电池电压", 12.340000152587890625},
        {render_battery_voltage, 65535, "A#2电池电压", 655.3499755859375},
        {render_battery_temperature, 25, "A#2电池温度", 25.0},
        {render_battery_temperature, static_cast<uint16_t>(-10), "A#2电池温度", -10.0},
        {render_battery_temperature, 0x8000, "A#2电池温度", -32768.0},
        {render_battery_temperature, 0x7FFF, "A#2电池温度", 32767.0},
        {render_battery_resistance, 123, "A#2电池内阻", 1.230000019073486328125},
        {render_battery_resistance, 65535, "A#2电池内阻", 655.3499755859375},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " raw " + std::to_string(c.raw));
        char bytes[3] = {};
        store_le16(bytes + 1, c.raw);  // odd address on purpose
        Json::Value doc;
        c.render(bytes + 1, "A", "2", doc);
        ASSERT_EQ(doc.size(), 1u);  // no "AlertArray"
        // asDouble would also accept an integer, so the type is checked separately: a whole
        // temperature such as 25 must still be stored as a real.
        ASSERT_EQ(doc[c.name].type(), Json::realValue);
        EXPECT_EQ(doc[c.name].asDouble(), c.expected);
    }
}

}  // namespace
}  // namespace pelmora::signals::testing
