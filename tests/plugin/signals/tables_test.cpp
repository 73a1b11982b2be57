// Consistency of the signal tables and the listing generated from them.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <sstream>
#include <string>

#include "plugin/signals/module_signals.h"
#include "plugin/signals/reference.h"
#include "plugin/signals/unit_signals.h"

namespace pelmora::signals {
namespace {

// The checks that guard the tables reject what they must.
constexpr Signal kOutside{"x", 30085, bit(0), ValueKind::BitNumber, kNoTexts, 1};
// Address 30081 is inside the table, so only the field is at fault: it reaches bit 16, and a
// register ends at bit 15.
constexpr Signal kPastBit15{"x", 30081, bits(15, 16), ValueKind::Enumerated, kSupplyStates, 1};
// A discrete input address given to a table of register bits; the address alone must get it
// refused.
constexpr Signal kByteAsRegister{"x", 10000, bit(0), ValueKind::TwoState, kClosedOpen, 1};
// The last corner that still fits, register 30084 and bit 15. With kOutside at 30085, one address
// further on, it pins the end of the block from both sides.
static_assert(holds(kStatusWords, Signal{"x", 30084, bit(15), ValueKind::BitNumber, kNoTexts, 1}));
static_assert(!holds(kStatusWords, kOutside));
static_assert(!holds(kStatusWords, kPastBit15));
static_assert(!holds(kStatusBits, kByteAsRegister));
// From here on the address is valid and the kind disagrees with another column. A two-state row
// must not carry the supply list, which has three texts, and a four-state row must not carry a
// list of two.
static_assert(!kind_fits(Signal{"x", 30081, bit(0), ValueKind::TwoState, kSupplyStates, 1}));
static_assert(!kind_fits(Signal{"x", 30081, bit(0), ValueKind::FourState, kClosedOpen, 1}));
// A bit number needs one bit and an enumerated text needs more than one, so each is tried here
// with the other's width.
static_assert(!kind_fits(Signal{"x", 30081, bits(0, 1), ValueKind::BitNumber, kNoTexts, 1}));
static_assert(!kind_fits(Signal{"x", 30081, bit(0), ValueKind::Enumerated, kSupplyStates, 1}));
// A number has no use for texts, and an alarm flag has no use for a divisor.
static_assert(!kind_fits(Signal{"x", 30081, kWord, ValueKind::Scaled, kClosedOpen, 10}));
static_assert(!kind_fits(Signal{"x", 30081, bit(0), ValueKind::AlarmFlag, kNoTexts, 10}));
static_assert(!kind_fits(Signal{"x", 0, kWord, ValueKind::UpdateTime, kNoTexts, 1}));

// The caller owns the set, so several tables can be checked against each other by passing the same
// one.
template <typename Rows>
void expect_unique(const Rows& rows, std::set<std::string>& seen) {
    // insert() reports false for a name already present. EXPECT lets the loop go on, so one run
    // lists every duplicate.
    for (const Signal& row : rows) EXPECT_TRUE(seen.insert(row.name).second) << row.name;
}

TEST(SignalTables, NamesAreUniqueWithinTheirWriters) {
    // Inputs among themselves, registers among themselves: a name may appear once in each,
    // the register bit replacing the input.
    std::set<std::string> inputs;
    // Both input tables share one set, so a status input may not repeat the name of an alarm input
    // either.
    expect_unique(kStatusInputs, inputs);
    expect_unique(kAlarmInputs, inputs);
    std::set<std::string> registers;
    // kUnitTables holds the input tables too; without the filter each input with a register twin
    // would be reported as a duplicate.
    for (const SignalTable& table : kUnitTables)
        if (table.block.element == Element::Register) expect_unique(table, registers);
    std::set<std::string> module;
    expect_unique(kModuleSignals, module);
    std::set<std::string> cell;
    expect_unique(kBatteryCellSignals, cell);
    // A set drops repeats, so these sizes equal the row counts just as long as names are unique:
    // 27 + 30 = 57 inputs. They also change when a row is added or removed, and must then be
    // updated here.
    EXPECT_EQ(inputs.size(), 57u);
    EXPECT_EQ(registers.size(), 40u + 8u + 1u + 29u + 50u + 18u);
    EXPECT_EQ(module.size(), 94u);
}

TEST(SignalTables, ReferenceListsEveryRowFromTheTables) {
    std::ostringstream out;
    write_signal_reference(out);
    const std::string text = out.str();

    // A data row is known by the digit of its sequence number at index 2, as in "| 1 | ...", which
    // leaves out headings and separator lines. The size test comes first because it guards that
    // index.
    std::size_t rows = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 2 && line[0] == '|' && line[2] >= '0' && line[2] <= '9') ++rows;
    // 27 + 30 + 40 + 8 + 1 + 29 + 50 + 10 + 8 unit rows, 94 module rows, update time, 3 cell values
    EXPECT_EQ(rows, 301u);

    // One sample for each form a row can take. Input rows end in an extra column naming the
    // register bit that takes over, or a dash where there is none.
    const char* expected[] = {
        "| 1 | 整机状态位-输入空开状态 | input 10000 | two-state text | 0 闭合, 1 断开 | no | 30083 bit 15 |",
        "| 6 | 整机状态位-逆变主机(ECO状态) | input 10007 | two-state text | 0 不在位, 1 在位 | no | — |",
        "| 3 | 整机告警位-辅助电源故障 | input 10066 | alarm flag | 0 正常, else 告警 | yes | — |",
        "| 30 | 整机告警位-旁路过流 | input 10096 | alarm flag | 0 正常, else 告警 | yes | 30086 bit 9 |",
        "| 21 | 整机数据-输出A相负载率 | 30020 | scaled number | none | no |",
        "| 3 | 并机数据-并机输出A相总视在功率 | 30062 | scaled number | / 1000 | no |",
        "| 13 | 整机状态位-UPS供电状态 | 30081 bits 7-8 | enumerated text | 0 均不供电, 1 旁路供电, 2 逆变供电 | no |",
        "| 1 | 整机状态位-逆变待机(ECO 状态位) | 30082 bit 11 | bit number | 0 or 1 | no |",
        "| 22 | 模块1-整流模块输入空开状态 | 30110 bit 15 | two-state text | 0 断开, 1 闭合 | no |",
        "| 92 | 模块1-逆变模块逆变器故障 | 30116 bit 15 | alarm flag | 0 正常, else 告警 | yes |",
        "| 2 | #1电池温度 | 16-bit value (signed) | scaled number | none | no |",
    };
    // The added newline ties the match to the end of the line, so a row with a further column
    // after the expected text does not pass.
    for (const char* line : expected) EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
}

}  // namespace
}  // namespace pelmora::signals
