// The whole-unit render: which inputs and bits show, which names a register bit takes over,
// and the shape of a full document.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "plugin/signals/unit_signals.h"
#include "signal_test_support.h"

namespace pelmora::signals::testing {
namespace {

// Finds the table name of a discrete input, status rows first and then alarm rows. An input
// without a row gives an empty name, which matches no rendered member, so a wrong address in a
// test shows up as a failed comparison.
const char* input_name(int input) {
    for (const Signal& row : kStatusInputs)
        if (row.address == input) return row.name;
    for (const Signal& row : kAlarmInputs)
        if (row.address == input) return row.name;
    return "";
}

// Sets one input at a time while all registers stay zero. An input that shows must move its own
// member and nothing else; the others must leave the document equal to the baseline.
TEST(SignalUnitRender, OnlyInputsWithoutARegisterTwinShowAfterTheRender) {
    // Table rows with no later register write; every other input is either not rendered
    // or overwritten by a register bit.
    const std::set<int> surviving = {10007, 10011, 10012, 10017, 10018, 10019, 10020, 10029,
                                     10066, 10069, 10070, 10072, 10073, 10075, 10076, 10091};
    const Json::Value baseline = render_unit(zero_record());
    // The ranges include addresses that have no row: 31 addresses for 27 status rows, and 33 for
    // 30 alarm rows. The seven extra ones are the list at the end of this test.
    for (const auto& [first, last] : {std::pair{10000, 10030}, std::pair{10064, 10096}}) {
        for (int input = first; input <= last; ++input) {
            SCOPED_TRACE(input);
            Pelmora_Data_t record = zero_record();
            set_input(record, input, 1);
            const Json::Value doc = render_unit(record);
            // No trace is left either because the input has no row or because its register bit,
            // clear here, is written later and puts back the value of the zero record.
            if (surviving.count(input) == 0) {
                EXPECT_EQ(doc, baseline);
                continue;
            }
            const std::set<std::string> changed = changed_signals(baseline, doc);
            EXPECT_EQ(changed, std::set<std::string>{input_name(input)});
            // Alarm inputs start at 10064 and must also move their entry in "AlertArray"; a status
            // input must leave that object alone.
            EXPECT_EQ(changed_alerts(baseline, doc), input >= 10064 ? changed : std::set<std::string>{});
        }
    }

    Pelmora_Data_t record = zero_record();
    // The loop tried these with 1 and one by one. Here they are all 0xFF together, so neither a
    // larger byte nor a combination brings them into the document.
    for (int unrendered : {10003, 10004, 10008, 10024, 10074, 10085, 10086}) set_input(record, unrendered, 0xFF);
    EXPECT_EQ(render_unit(record), baseline);
}

// The counterpart of the test above: these 41 inputs and the 16 surviving ones make up all 57
// input rows. An input that gains or loses a register twin has to move from one list to the other.
TEST(SignalUnitRender, RegisterBitTakesOverTheNameOfItsInput) {
    struct Twin {
        int input;
        int reg;
        int bit;
    };
    const Twin twins[] = {
        {10000, 30083, 15}, {10001, 30081, 14}, {10002, 30081, 13}, {10005, 30081, 11}, {10006, 30081, 1},
        {10009, 30083, 9},  {10010, 30083, 8},  {10013, 30083, 14}, {10014, 30083, 12}, {10015, 30083, 11},
        {10016, 30083, 10}, {10021, 30081, 6},  {10022, 30081, 5},  {10023, 30081, 4},  {10025, 30081, 2},
        {10026, 30082, 15}, {10027, 30082, 14}, {10028, 30082, 13}, {10030, 30081, 0},  {10064, 30087, 15},
        {10065, 30085, 15}, {10067, 30087, 6},  {10068, 30087, 9},  {10071, 30085, 2},  {10077, 30086, 13},
        {10078, 30086, 10}, {10079, 30087, 1},  {10080, 30088, 15}, {10081, 30085, 7},  {10082, 30088, 14},
        {10083, 30088, 13}, {10084, 30086, 8},  {10087, 30086, 12}, {10088, 30086, 11}, {10089, 30088, 10},
        {10090, 30088, 9},  {10092, 30088, 7},  {10093, 30088, 6},  {10094, 30085, 5},  {10095, 30085, 4},
        {10096, 30086, 9},
    };
    const Json::Value baseline = render_unit(zero_record());
    for (const Twin& twin : twins) {
        SCOPED_TRACE(std::to_string(twin.input) + " / " + std::to_string(twin.reg) + " bit " +
                     std::to_string(twin.bit));
        Pelmora_Data_t record = zero_record();
        // Exactly one bit is set, for example 1 << 15 = 0x8000 for input 10000, so whatever
        // changes belongs to that bit.
        set_register(record, twin.reg, static_cast<uint16_t>(1u << twin.bit));
        const Json::Value bit_only = render_unit(record);
        // The bit has to move the member named in the input's row. This holds only while both
        // tables spell the name the same way; a difference would give two members instead of one
        // replaced.
        EXPECT_EQ(changed_signals(baseline, bit_only), std::set<std::string>{input_name(twin.input)});

        // The input's own value, whatever it is, is gone after the render, "AlertArray" included.
        for (int byte : {1, 2}) {
            // The register bit stays set in this record. The value 2 matters for two-state inputs,
            // where it would leave "无效值" behind if the input were written last. The same inputs
            // with the bit clear are covered by the first test.
            set_input(record, twin.input, static_cast<uint8_t>(byte));
            EXPECT_EQ(render_unit(record), bit_only);
        }
    }
}

// Inputs and registers disagree within one record, so the expected texts show which side was
// written last, and that neighbouring bits do not leak into each other.
TEST(SignalUnitRender, RegisterValueWinsOverItsInput) {
    Pelmora_Data_t record = zero_record();
    set_input(record, 10087, 1);          // 30086 bit 12 stays clear
    set_register(record, 30087, 0x8000);  // 10064 stays clear
    // Input 10006 has a twin, 30081 bit 1, which stays clear, so its member must read 0. Input
    // 10007 has none, so its own value must remain.
    set_input(record, 10006, 1);
    set_input(record, 10007, 1);
    // 0x0800 is bit 11, the standby bit. Its name and that of 10007 both mention ECO, yet they are
    // separate members and must not affect each other.
    set_register(record, 30082, 0x0800);
    set_input(record, 10016, 1);
    // 0x0400 is bit 10, whose set state means battery supply. It must win although input 10016 is
    // set as well.
    set_register(record, 30083, 0x0400);
    set_register(record, 30085, 0x0800);  // bit 11 is not rendered, bit 12 is
    const Json::Value doc = render_unit(record);

    EXPECT_EQ(doc["整机告警位-过载"], Json::Value("正常"));
    EXPECT_EQ(doc["AlertArray"]["整机告警位-过载"], Json::Value(false));
    EXPECT_EQ(doc["整机告警位-整流器故障"], Json::Value("告警"));
    EXPECT_EQ(doc["AlertArray"]["整机告警位-整流器故障"], Json::Value(true));
    EXPECT_EQ(doc["整机状态位-逆变主机"], Json::Value(0.0));
    EXPECT_EQ(doc["整机状态位-逆变待机(ECO 状态位)"], Json::Value(1.0));
    EXPECT_EQ(doc["整机状态位-逆变主机(ECO状态)"], Json::Value("在位"));
    EXPECT_EQ(doc["整机状态位-输入供电模式"], Json::Value("电池供电"));
    EXPECT_EQ(doc["整机告警位-逆变晶闸管断路故障"], Json::Value("正常"));
    EXPECT_EQ(doc["AlertArray"]["整机告警位-逆变晶闸管断路故障"], Json::Value(false));
}

// Walks all 160 bits of registers 30081 to 30090. A bit either belongs to one row or is listed as
// unrendered, so a new row has to be removed from that list before this passes.
TEST(SignalUnitRender, EachRenderedRegisterBitMovesOneMember) {
    struct Unrendered {
        int reg;
        uint16_t bits;
    };
    // Each mask marks the silent bits, so 0x07FF means bits 0 to 10 of 30082. What is left agrees
    // with the tables: 30085 to 30088 keep 15 + 9 + 16 + 10 = 50 bits, the 50 alarm rows. A
    // register not listed, such as 30087, has no silent bits.
    const Unrendered unrendered[] = {
        {30082, 0x07FF}, {30083, 0x003F}, {30084, 0xFFFF}, {30085, 0x0800},
        {30086, 0x007F}, {30088, 0x003F}, {30089, 0x003F}, {30090, 0x00FF},
    };
    const Json::Value baseline = render_unit(zero_record());
    for (int reg = 30081; reg <= 30090; ++reg) {
        uint16_t silent = 0;
        for (const Unrendered& u : unrendered)
            if (u.reg == reg) silent = u.bits;
        const bool alarm_word = reg >= 30085 && reg <= 30088;
        for (int bit = 0; bit < 16; ++bit) {
            SCOPED_TRACE(std::to_string(reg) + " bit " + std::to_string(bit));
            Pelmora_Data_t record = zero_record();
            set_register(record, reg, static_cast<uint16_t>(1u << bit));
            const Json::Value doc = render_unit(record);
            if (silent & (1u << bit)) {
                EXPECT_EQ(doc, baseline);
                continue;
            }
            const std::set<std::string> changed = changed_signals(baseline, doc);
            // Also true for the two-bit fields of 30081: bit 7 and bit 8 each change the supply
            // state alone, to a different text. That is why its 16 bits serve only 14 rows.
            EXPECT_EQ(changed.size(), 1u);
            EXPECT_EQ(changed_alerts(baseline, doc), alarm_word ? changed : std::set<std::string>{});
        }
    }
}

// Members of a full render, worked out from the tables: 27 status inputs + 30 alarm inputs
// + 40 unit values + 8 parallel values + 1 run state + 10 status-word names not already
// written by an input (29 rows, 19 twins) + 28 alarm-word names likewise (50 rows, 22 twins)
// + 18 system-status bits + 94 module signals + "更新时间" + "AlertArray" = 258.
// "AlertArray": 30 alarm inputs + 28 new alarm-word names + 51 module alarms = 109.
TEST(SignalUnitRender, FullRenderHasAFixedSetOfMembers) {
    // The two extreme records must give the same member names, which shows that no member depends
    // on the data for being present.
    const Json::Value zeros = render_all(zero_record());
    const Json::Value ones = render_all(record_filled_with(0xFF));
    for (const Json::Value* doc : {&zeros, &ones}) {
        EXPECT_EQ(doc->size(), 258u);
        // Reading through a pointer to const does not create a missing member. It reads as null
        // with size 0, so an absent "AlertArray" fails here.
        EXPECT_EQ((*doc)["AlertArray"].size(), 109u);
    }
    EXPECT_EQ(zeros.getMemberNames(), ones.getMemberNames());
    // Each alert entry must have a text member of the same name, and the two must agree. All bits
    // set means every alarm is on, since an alarm input counts any nonzero byte.
    for (const std::string& name : zeros["AlertArray"].getMemberNames()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(zeros["AlertArray"][name], Json::Value(false));
        EXPECT_EQ(ones["AlertArray"][name], Json::Value(true));
        EXPECT_EQ(zeros[name], Json::Value("正常"));
        EXPECT_EQ(ones[name], Json::Value("告警"));
    }
}

// A document may be rendered into again and again. Values from an earlier record must not linger,
// and members written by others must stay.
TEST(SignalUnitRender, RenderOverwritesEveryValueAndRemovesNothing) {
    Json::Value doc;
    doc["kept"] = "from elsewhere";
    Pelmora_Data_t ones = record_filled_with(0xFF);
    render_unit_signals(ones, doc);
    Pelmora_Data_t zeros = zero_record();
    // The second render goes into the same document on purpose, where each member still holds its
    // value for 0xFF.
    render_unit_signals(zeros, doc);

    // Built from an empty document, so a member the second render failed to rewrite would show as
    // a difference.
    Json::Value expected = render_unit(zeros);
    expected["kept"] = "from elsewhere";
    EXPECT_EQ(doc, expected);
}

}  // namespace
}  // namespace pelmora::signals::testing
