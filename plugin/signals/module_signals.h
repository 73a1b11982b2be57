// The power-module group (registers 30099-30119) and the battery-cell values. Names are
// snprintf patterns: the first %s takes the group's prefix, the second its index text.
#pragma once

#include "plugin/record/pelmora_data.h"
#include "plugin/signals/signal_table.h"
#include "plugin/signals/signal_texts.h"

namespace pelmora::signals {

// Not rendered: 30110 bits 0-5, 30111 bits 0-14, 30112 bit 7, 30113 bits 0-10, 30115 bits 0-5,
// 30117 bits 0-6. 30112 bits 9-10 are one four-state number.
// "整流模块输入空开状态" reads 30110 bit 15 ("断开"/"闭合" like the module's other breakers):
// the layout mirrors 30083, whose bit 15 is the input breaker, and bit 14 already has a row.
inline constexpr const Block& kModuleBlock = kModuleData1;
// clang-format off
inline constexpr Signal kModuleSignals[] = {
    {"%s模块%s-（逆变）正母线电压",          30099, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-（逆变）负母线电压",          30100, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-逆变A相电压",                 30101, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-逆变B相电压",                 30102, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-逆变C相电压",                 30103, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-逆变A相电流",                 30104, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-逆变B相电流",                 30105, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-逆变C相电流",                 30106, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-逆变频率",                    30107, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-整流温度",                    30108, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-逆变温度",                    30109, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-整流模块通讯联机",            30111, bit(15),     ValueKind::TwoState,  kNoLinkLinked,               1},
    {"%s模块%s-整流模块负组电池均浮充",      30110, bit(6),      ValueKind::TwoState,  kFloatEqualise,              1},
    {"%s模块%s-整流模块正组电池均浮充",      30110, bit(7),      ValueKind::TwoState,  kFloatEqualise,              1},
    {"%s模块%s-整流模块电池充电",            30110, bit(8),      ValueKind::TwoState,  kNotChargingBatteryCharging, 1},
    {"%s模块%s-整流模块电池自检",            30110, bit(9),      ValueKind::TwoState,  kNotTestedBatteryTesting,    1},
    {"%s模块%s-整流模块输入供电模式",        30110, bit(10),     ValueKind::TwoState,  kBatteryMains,               1},
    {"%s模块%s-整流模块输入供电状态",        30110, bit(11),     ValueKind::TwoState,  kIdleWorking,                1},
    {"%s模块%s-整流模块整流器限流",          30110, bit(12),     ValueKind::TwoState,  kNotLimitingLimitState,      1},
    {"%s模块%s-整流模块紧急关机",            30110, bit(13),     ValueKind::TwoState,  kNormalEmergencyStop,        1},
    {"%s模块%s-整流模块整流器状态",          30110, bit(14),     ValueKind::TwoState,  kStoppedWorking,             1},
    {"%s模块%s-整流模块输入空开状态",        30110, bit(15),     ValueKind::TwoState,  kOpenClosed,                 1},
    {"%s模块%s-逆变模块逆变待机(ECO状态位)", 30113, bit(11),     ValueKind::TwoState,  kInactiveActive,             1},
    {"%s模块%s-逆变模块LBS系统激活",         30113, bit(12),     ValueKind::TwoState,  kInactiveActive,             1},
    {"%s模块%s-并机系统转旁路",              30113, bit(13),     ValueKind::TwoState,  kInactiveActive,             1},
    {"%s模块%s-逆变模块负载冲击切旁路",      30113, bit(14),     ValueKind::TwoState,  kInactiveActive,             1},
    {"%s模块%s-逆变模块过载延时到关机",      30113, bit(15),     ValueKind::TwoState,  kInactiveActive,             1},
    {"%s模块%s-逆变模块切换次数到",          30112, bit(0),      ValueKind::TwoState,  kInactiveActive,             1},
    {"%s模块%s-逆变模块逆变主机",            30112, bit(1),      ValueKind::TwoState,  kInactiveActive,             1},
    {"%s模块%s-逆变模块启动容量不足",        30112, bit(2),      ValueKind::TwoState,  kInactiveActive,             1},
    {"%s模块%s-逆变模块紧急关机提示",        30112, bit(3),      ValueKind::TwoState,  kInactiveActive,             1},
    {"%s模块%s-逆变模块关机将导致过载告警",  30112, bit(4),      ValueKind::TwoState,  kInactiveActive,             1},
    {"%s模块%s-逆变模块关机将导致断电告警",  30112, bit(5),      ValueKind::TwoState,  kInactiveClosed,             1},
    {"%s模块%s-逆变模块间断切换提示",        30112, bit(6),      ValueKind::TwoState,  kInactiveClosed,             1},
    {"%s模块%s-逆变模块UPS供电状态",         30112, bit(8),      ValueKind::TwoState,  kNoSupplyBypass,             1},
    {"%s模块%s-逆变模块开关机状态",          30112, bits(9, 10), ValueKind::FourState, kInverterStates,             1},
    {"%s模块%s-逆变模块外部输出空开状态",    30112, bit(11),     ValueKind::TwoState,  kOpenClosed,                 1},
    {"%s模块%s-逆变模块旁路柜旁路空开状态",  30112, bit(12),     ValueKind::TwoState,  kOpenClosed,                 1},
    {"%s模块%s-逆变模块维修旁路空开状态",    30112, bit(13),     ValueKind::TwoState,  kOpenClosed,                 1},
    {"%s模块%s-逆变模块输出空开状态",        30112, bit(14),     ValueKind::TwoState,  kOpenClosed,                 1},
    {"%s模块%s-逆变模块旁路空开状态",        30112, bit(15),     ValueKind::TwoState,  kOpenClosed,                 1},
    {"%s模块%s-整流模块市电电压异常",        30115, bit(6),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块市电频率异常",        30115, bit(7),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块电池电压预告警",      30115, bit(8),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块电池电压高",          30115, bit(9),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块电池电压低",          30115, bit(10),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块负组电池充电器故障",  30115, bit(11),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块正组电池充电器故障",  30115, bit(12),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块电池无",              30115, bit(13),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块电池反",              30115, bit(14),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块输入缺零",            30115, bit(15),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块软启动失败",          30114, bit(0),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块输入电压相序反",      30114, bit(1),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块正负母线压差大",      30114, bit(2),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块母线电压欠压",        30114, bit(3),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块母线电压过压",        30114, bit(4),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块风扇电源故障",        30114, bit(5),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块风扇故障",            30114, bit(6),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块电池充电晶闸管故障",  30114, bit(7),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块电池放电晶闸管故障",  30114, bit(8),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块输入晶闸管故障",      30114, bit(9),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块辅助电源2故障",       30114, bit(10),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块辅助电源1故障",       30114, bit(11),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块整流过流故障",        30114, bit(12),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块逆变模块过温",        30114, bit(13),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块整流模块过温",        30114, bit(14),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-整流模块整流器故障",          30114, bit(15),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块BUS电压异常",         30117, bit(7),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块回馈保护",            30117, bit(8),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块旁路过流",            30117, bit(9),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块逆变直流分量过大",    30117, bit(10),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块并机过载",            30117, bit(11),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块过载",                30117, bit(12),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块开机无效",            30117, bit(13),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块上电初始化故障",      30117, bit(14),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块LBS超跟踪",           30117, bit(15),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块并机继电器故障",      30116, bit(0),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块并机连线故障",        30116, bit(1),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块熔丝断",              30116, bit(2),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块IGBT过流",            30116, bit(3),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块旁路超保护",          30116, bit(4),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块旁路超跟踪",          30116, bit(5),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块不同步",              30116, bit(6),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块旁路反序",            30116, bit(7),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块并机均流故障",        30116, bit(8),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块CAN通信故障",         30116, bit(9),      ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块旁路晶闸管断路故障",  30116, bit(10),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块旁路晶闸管短路故障",  30116, bit(11),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块逆变晶闸管断路故障",  30116, bit(12),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块逆变晶闸管短路故障",  30116, bit(13),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块逆变桥臂直通",        30116, bit(14),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-逆变模块逆变器故障",          30116, bit(15),     ValueKind::AlarmFlag, kNoTexts,                    1},
    {"%s模块%s-（整流）正母线电压",          30118, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
    {"%s模块%s-（整流）负母线电压",          30119, kWord,       ValueKind::Scaled,    kNoTexts,                    10},
};
// clang-format on

static_assert(rows_inside(kModuleBlock, kModuleSignals), "module group: row outside its block");
// The text kinds depend on this check, because the render writes TwoState, FourState and
// Enumerated rows in one branch that uses the field's value as an index and compares it with
// nothing but the text count. The row on 30112 bits 9-10 yields 0 to 3 and so needs four texts;
// with two, values 2 and 3 would come out as kInvalidValue. Alarm rows carry kNoTexts because
// their words come from kAlarmStates, and Scaled rows because they write a number: raw 2201 with
// divisor 10 gives about 220.1. When a row's kind changes, its field, texts and divisor have to
// change with it.
static_assert(kinds_fit(kModuleSignals), "module group: texts or field do not fit the kind");

// One battery cell: voltage, temperature, internal resistance, a 16-bit value each. Each
// renderer gets a pointer to its own value, so a row's address is its position in the cell.
inline constexpr Block kBatteryCell{0, 3, Element::Register, 0, "battery cell"};
// clang-format off
inline constexpr Signal kBatteryCellSignals[] = {
    {"%s#%s电池电压", 0, kWord,       ValueKind::Scaled, kNoTexts, 100},
    {"%s#%s电池温度", 1, kSignedWord, ValueKind::Scaled, kNoTexts, 1},
    {"%s#%s电池内阻", 2, kWord,       ValueKind::Scaled, kNoTexts, 100},
};
// clang-format on
inline constexpr const Signal& kBatteryVoltage = kBatteryCellSignals[0];
// Bound by position, so the order of kBatteryCellSignals matters: with a row inserted above or two
// rows swapped, render_battery_temperature would still compile but write under another value's
// name and divisor. This is the one signed row of the three, so a raw word of 0xFFFB reads as -5
// and not as 65531. Its divisor of 1 leaves the number exact, since a 16-bit integer fits a float
// without rounding. The reference names the table's own element and makes no second copy, so the
// render and the signal listing read the same row.
inline constexpr const Signal& kBatteryTemperature = kBatteryCellSignals[1];
// Row 2, used by render_battery_resistance. The 2 in the row's address is not added to the data
// pointer: render_cell_value copies two bytes from the pointer it gets and decodes them as they
// are, so the caller has to pass the start of this value and not the start of the cell. The word
// is unsigned with divisor 100, so raw 1234 is written as about 12.34 and the largest raw value,
// 65535, as about 655.35. With prefix "" and index text "1" the pattern gives the member name
// "#1电池内阻".
inline constexpr const Signal& kBatteryResistance = kBatteryCellSignals[2];

// The cell block starts at 0 and holds 3 registers, so addresses 0, 1 and 2 are inside and a row
// at 3 is outside. A fourth value therefore needs a larger count here as well as its own row, its
// own named reference and its own render function. The block is not a part of the record: the cell
// renderers never go through render_block, so there is no earlier image to compare with and a cell
// value is handed to the writer on each call. Do not pass this block to bytes_of, which would take
// its offset as a place inside Pelmora_Data_t.
static_assert(rows_inside(kBatteryCell, kBatteryCellSignals), "battery cell: row outside its block");
// All three rows are Scaled over a whole 16-bit word, which suits render_cell_value: it hands the
// writer a local array of just two bytes. A kind that reads more than one register, such as
// UpdateTime with its time stamp, has no data to read there and cannot be added to this table
// alone. The divisor is used as it stands: raw 1365 with divisor 100 is rounded to float and then
// widened, so the document holds about 13.6499996 and not exactly 13.65. Readers who compare these
// numbers should allow for that rounding.
static_assert(kinds_fit(kBatteryCellSignals), "battery cell: texts or field do not fit the kind");

}  // namespace pelmora::signals
