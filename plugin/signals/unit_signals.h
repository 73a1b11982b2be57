// The whole-unit signals: one table per polled block, in the order the document render
// writes them. Rows: {name, input or register, field read, kind, texts, divisor (1 = none)}.
// Names written twice (a discrete input, then a register bit) end with the register's value:
// a render by name writes both; a replay of kept members skips the first, which it knows is
// overwritten.
#pragma once

#include <cstddef>
#include <iterator>

#include "plugin/record/pelmora_data.h"
#include "plugin/signals/signal_table.h"
#include "plugin/signals/signal_texts.h"

namespace pelmora::signals {

// ---- status_bits: discrete inputs 10000-10030 -------------------------------------------------
// Inputs 10003, 10004, 10008 and 10024 are not rendered.
// clang-format off
inline constexpr Signal kStatusInputs[] = {
    {"整机状态位-输入空开状态",       10000, kInput, ValueKind::TwoState,  kClosedOpen,                 1},
    {"整机状态位-输出空开状态",       10001, kInput, ValueKind::TwoState,  kClosedOpen,                 1},
    {"整机状态位-维修旁路空开状态",   10002, kInput, ValueKind::TwoState,  kClosedOpen,                 1},
    {"整机状态位-外部输出空开状态",   10005, kInput, ValueKind::TwoState,  kClosedOpen,                 1},
    {"整机状态位-逆变主机",           10006, kInput, ValueKind::TwoState,  kAbsentPresent,              1},
    {"整机状态位-逆变主机(ECO状态)",  10007, kInput, ValueKind::TwoState,  kAbsentPresent,              1},
    {"整机状态位-电池自检",           10009, kInput, ValueKind::TwoState,  kNotTestedTesting,           1},
    {"整机状态位-电池充电",           10010, kInput, ValueKind::TwoState,  kNotChargingBatteryCharging, 1},
    {"整机状态位-正组电池均充",       10011, kInput, ValueKind::TwoState,  kNotEqualisingEqualising,    1},
    {"整机状态位-负组电池均充",       10012, kInput, ValueKind::TwoState,  kNotEqualisingEqualising,    1},
    {"整机状态位-整流器状态",         10013, kInput, ValueKind::TwoState,  kStoppedWorking,             1},
    {"整机状态位-整流器限流",         10014, kInput, ValueKind::TwoState,  kNotLimitingLimiting,        1},
    {"整机状态位-输入供电状态",       10015, kInput, ValueKind::TwoState,  kIdleWorking,                1},
    {"整机状态位-输入供电模式",       10016, kInput, ValueKind::TwoState,  kBatteryMains,               1},
    {"整机状态位-逆变开关机状态1",    10017, kInput, ValueKind::FourState, kInverterStates,             1},
    {"整机状态位-逆变开关机状态2",    10018, kInput, ValueKind::FourState, kInverterStates,             1},
    {"整机状态位-UPS供电状态1",       10019, kInput, ValueKind::TwoState,  kNoStateInverter,            1},
    {"整机状态位-UPS供电状态2",       10020, kInput, ValueKind::TwoState,  kNoStateBypass,              1},
    {"整机状态位-间断切换提示",       10021, kInput, ValueKind::TwoState,  kInactiveActive,             1},
    {"整机状态位-关机将导致断电告警", 10022, kInput, ValueKind::TwoState,  kInactiveActive,             1},
    {"整机状态位-关机将导致过载告警", 10023, kInput, ValueKind::TwoState,  kInactiveActive,             1},
    {"整机状态位-启动容量不足",       10025, kInput, ValueKind::TwoState,  kInactiveActive,             1},
    {"整机状态位-过载延时到关机",     10026, kInput, ValueKind::TwoState,  kInactiveActive,             1},
    {"整机状态位-负载冲击切旁路",     10027, kInput, ValueKind::TwoState,  kInactiveActive,             1},
    {"整机状态位-并机系统转旁路",     10028, kInput, ValueKind::TwoState,  kInactiveActive,             1},
    {"整机状态位-电池电压低关机",     10029, kInput, ValueKind::TwoState,  kInactiveActive,             1},
    {"整机状态位-切换次数到",         10030, kInput, ValueKind::TwoState,  kInactiveActive,             1},
};
// clang-format on

// ---- alarm_bits: discrete inputs 10064-10096 --------------------------------------------------
// Inputs 10074, 10085 and 10086 are not rendered. The same rows, in this order, are the
// whole-unit alarm rules (plugin/device/unit_rules.h).
// clang-format off
inline constexpr Signal kAlarmInputs[] = {
    {"整机告警位-整流器故障",       10064, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-逆变器故障",       10065, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-辅助电源故障",     10066, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-风扇故障",         10067, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-输入晶闸管故障",   10068, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-逆变晶闸管故障",   10069, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-旁路晶闸管故障",   10070, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-熔丝断",           10071, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-母线电压异常",     10072, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-初始化故障",       10073, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-充电器故障",       10075, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-并机故障",         10076, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-开机无效",         10077, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-逆变直流分量过大", 10078, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-输入电压相序反",   10079, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-输入缺零",         10080, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-旁路反序",         10081, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池反",           10082, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池无",           10083, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-回馈保护",         10084, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-过载",             10087, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-并机过载",         10088, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池电压低",       10089, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池电压高",       10090, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池欠压预告警",   10091, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-市电频率异常",     10092, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-市电电压异常",     10093, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-旁路超跟踪",       10094, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-旁路超保护",       10095, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-旁路过流",         10096, kInput, ValueKind::AlarmFlag, kNoTexts, 1},
};
// clang-format on

// ---- unit_values: input registers 30000-30039 -------------------------------------------------
// clang-format off
inline constexpr Signal kUnitMeasurements[] = {
    {"整机数据-输入A相电压",       30000, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输入B相电压",       30001, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输入C相电压",       30002, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输入频率",          30003, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输入A相电流",       30004, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输入B相电流",       30005, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输入C相电流",       30006, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输入A相功率因数",   30007, kWord, ValueKind::Scaled, kNoTexts, 100},
    {"整机数据-输入B相功率因数",   30008, kWord, ValueKind::Scaled, kNoTexts, 100},
    {"整机数据-输入C相功率因数",   30009, kWord, ValueKind::Scaled, kNoTexts, 100},
    {"整机数据-输出A相电压",       30010, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输出B相电压",       30011, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输出C相电压",       30012, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输出频率",          30013, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输出A相电流",       30014, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输出B相电流",       30015, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输出C相电流",       30016, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-输出A相有功功率",   30017, kWord, ValueKind::Scaled, kNoTexts, 100},
    {"整机数据-输出B相有功功率",   30018, kWord, ValueKind::Scaled, kNoTexts, 100},
    {"整机数据-输出C相有功功率",   30019, kWord, ValueKind::Scaled, kNoTexts, 100},
    {"整机数据-输出A相负载率",     30020, kWord, ValueKind::Scaled, kNoTexts, 1},
    {"整机数据-输出B相负载率",     30021, kWord, ValueKind::Scaled, kNoTexts, 1},
    {"整机数据-输出C相负载率",     30022, kWord, ValueKind::Scaled, kNoTexts, 1},
    {"整机数据-输入A相负载峰值比", 30023, kWord, ValueKind::Scaled, kNoTexts, 100},
    {"整机数据-输入B相负载峰值比", 30024, kWord, ValueKind::Scaled, kNoTexts, 100},
    {"整机数据-输入C相负载峰值比", 30025, kWord, ValueKind::Scaled, kNoTexts, 100},
    {"整机数据-旁路A相电压",       30026, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-旁路B相电压",       30027, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-旁路C相电压",       30028, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-旁路频率",          30029, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-正组电池电压",      30030, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-负组电池电压",      30031, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-正组电池放电电流",  30032, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-负组电池放电电流",  30033, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-正组电池充电电流",  30034, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-负组电池充电电流",  30035, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-电池容量率",        30036, kWord, ValueKind::Scaled, kNoTexts, 1},
    {"整机数据-电池后备时间",      30037, kWord, ValueKind::Scaled, kNoTexts, 1},
    {"整机数据-电池温度",          30038, kWord, ValueKind::Scaled, kNoTexts, 10},
    {"整机数据-环境温度",          30039, kWord, ValueKind::Scaled, kNoTexts, 10},
};
// clang-format on

// ---- parallel_values: input registers 30060-30067 ---------------------------------------------
// clang-format off
inline constexpr Signal kParallelMeasurements[] = {
    {"并机数据-并机上电总台数",        30060, kWord, ValueKind::Scaled, kNoTexts, 1},
    {"并机数据-并机逆变供电台数",      30061, kWord, ValueKind::Scaled, kNoTexts, 1},
    {"并机数据-并机输出A相总视在功率", 30062, kWord, ValueKind::Scaled, kNoTexts, 1000},
    {"并机数据-并机输出B相总视在功率", 30063, kWord, ValueKind::Scaled, kNoTexts, 1000},
    {"并机数据-并机输出C相总视在功率", 30064, kWord, ValueKind::Scaled, kNoTexts, 1000},
    {"并机数据-并机输出A相有功功率",   30065, kWord, ValueKind::Scaled, kNoTexts, 1000},
    {"并机数据-并机输出B相有功功率",   30066, kWord, ValueKind::Scaled, kNoTexts, 1000},
    {"并机数据-并机输出C相有功功率",   30067, kWord, ValueKind::Scaled, kNoTexts, 1000},
};
// clang-format on

// ---- run_state: input register 30080 ----------------------------------------------------------
// clang-format off
inline constexpr Signal kRunState[] = {
    {"整机状态数据-运行状态", 30080, kWord, ValueKind::Enumerated, kRunStates, 1},
};
// clang-format on

// ---- status_words: input registers 30081-30084 ------------------------------------------------
// Not rendered: 30082 bits 0-10, 30083 bits 0-5, all of 30084.
// "UPS供电状态": (bit 8 << 1) | bit 7 of 30081, as an AND of the two bits would always be 0.
// "逆变开关机状态": bits 9-10 of 30081 as 0..3, laid out as in the module's 30112; a single bit
// (30082 bit 13, already "并机系统转旁路") could never reach its last two texts.
// clang-format off
inline constexpr Signal kStatusWordSignals[] = {
    {"整机状态位-逆变待机(ECO 状态位)", 30082, bit(11),     ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-LBS系统激活",          30082, bit(12),     ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-并机系统转旁路",       30082, bit(13),     ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-负载冲击切旁路",       30082, bit(14),     ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-过载延时到关机",       30082, bit(15),     ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-切换次数到",           30081, bit(0),      ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-逆变主机",             30081, bit(1),      ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-启动容量不足",         30081, bit(2),      ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-紧急关机提示",         30081, bit(3),      ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-关机将导致过载告警",   30081, bit(4),      ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-关机将导致断电告警",   30081, bit(5),      ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-间断切换提示",         30081, bit(6),      ValueKind::BitNumber,  kNoTexts,                  1},
    {"整机状态位-UPS供电状态",          30081, bits(7, 8),  ValueKind::Enumerated, kSupplyStates,             1},
    {"整机状态位-逆变开关机状态",       30081, bits(9, 10), ValueKind::Enumerated, kInverterStates,           1},
    {"整机状态位-外部输出空开状态",     30081, bit(11),     ValueKind::TwoState,   kClosedOpen,               1},
    {"整机状态位-旁路柜旁路空开状态",   30081, bit(12),     ValueKind::TwoState,   kClosedOpen,               1},
    {"整机状态位-维修旁路空开状态",     30081, bit(13),     ValueKind::TwoState,   kClosedOpen,               1},
    {"整机状态位-输出空开状态",         30081, bit(14),     ValueKind::TwoState,   kClosedOpen,               1},
    {"整机状态位-旁路空开状态",         30081, bit(15),     ValueKind::TwoState,   kClosedOpen,               1},
    {"整机状态位-负组电池均浮充",       30083, bit(6),      ValueKind::TwoState,   kFloatEqualise,            1},
    {"整机状态位-正组电池均浮充",       30083, bit(7),      ValueKind::TwoState,   kFloatEqualise,            1},
    {"整机状态位-电池充电",             30083, bit(8),      ValueKind::TwoState,   kNotChargingCharging,      1},
    {"整机状态位-电池自检",             30083, bit(9),      ValueKind::TwoState,   kNotTestedTest,            1},
    {"整机状态位-输入供电模式",         30083, bit(10),     ValueKind::TwoState,   kMainsBattery,             1},
    {"整机状态位-输入供电状态",         30083, bit(11),     ValueKind::TwoState,   kWorkingIdle,              1},
    {"整机状态位-整流器限流",           30083, bit(12),     ValueKind::TwoState,   kUnlimitedLimiting,        1},
    {"整机状态位-紧急关机",             30083, bit(13),     ValueKind::TwoState,   kNormalEmergencyStopState, 1},
    {"整机状态位-整流器状态",           30083, bit(14),     ValueKind::TwoState,   kWorkingStopped,           1},
    {"整机状态位-输入空开状态",         30083, bit(15),     ValueKind::TwoState,   kClosedOpen,               1},
};
// clang-format on

// ---- alarm_words: input registers 30085-30088 -------------------------------------------------
// Not rendered: 30085 bit 11, 30086 bits 0-6, 30088 bits 0-5.
// clang-format off
inline constexpr Signal kAlarmWordSignals[] = {
    {"整机告警位-BUS电压异常",        30086, bit(7),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-回馈保护",           30086, bit(8),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-旁路过流",           30086, bit(9),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-逆变直流分量过大",   30086, bit(10), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-并机过载",           30086, bit(11), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-过载",               30086, bit(12), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-开机无效",           30086, bit(13), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-上电初始化故障",     30086, bit(14), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-LBS超跟踪",          30086, bit(15), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-并机继电器故障",     30085, bit(0),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-并机连线故障",       30085, bit(1),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-熔丝断",             30085, bit(2),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-IGBT过流",           30085, bit(3),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-旁路超保护",         30085, bit(4),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-旁路超跟踪",         30085, bit(5),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-不同步",             30085, bit(6),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-旁路反序",           30085, bit(7),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-并机均流故障",       30085, bit(8),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-CAN通信故障",        30085, bit(9),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-旁路晶闸管断路故障", 30085, bit(10), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-逆变晶闸管断路故障", 30085, bit(12), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-逆变晶闸管短路故障", 30085, bit(13), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-逆变桥臂直通",       30085, bit(14), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-逆变器故障",         30085, bit(15), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-市电电压异常",       30088, bit(6),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-市电频率异常",       30088, bit(7),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池电压预告警",     30088, bit(8),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池电压高",         30088, bit(9),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池电压低",         30088, bit(10), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-负组电池充电器故障", 30088, bit(11), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-正组电池充电器故障", 30088, bit(12), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池无",             30088, bit(13), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池反",             30088, bit(14), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-输入缺零",           30088, bit(15), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-软启动失败",         30087, bit(0),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-输入电压相序反",     30087, bit(1),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-正负母线压差大",     30087, bit(2),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-母线电压欠压",       30087, bit(3),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-母线电压过压",       30087, bit(4),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-风扇电源故障",       30087, bit(5),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-风扇故障",           30087, bit(6),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池充电晶闸管故障", 30087, bit(7),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-电池放电晶闸管故障", 30087, bit(8),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-输入晶闸管故障",     30087, bit(9),  ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-辅助电源2故障",      30087, bit(10), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-辅助电源1故障",      30087, bit(11), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-整流过流故障",       30087, bit(12), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-逆变模块过温",       30087, bit(13), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-整流模块过温",       30087, bit(14), ValueKind::AlarmFlag, kNoTexts, 1},
    {"整机告警位-整流器故障",         30087, bit(15), ValueKind::AlarmFlag, kNoTexts, 1},
};
// clang-format on

// ---- system_status_1 and system_status_2: input registers 30089 and 30090 ---------------------
// Not rendered: 30089 bits 0-5, 30090 bits 0-7.
// clang-format off
inline constexpr Signal kSystemStatus1Signals[] = {
    {"整机系统状态-后备时间计算位",       30089, bit(6),  ValueKind::TwoState, kNotComputedComputed,    1},
    {"整机系统状态-充电率计算位",         30089, bit(7),  ValueKind::TwoState, kNotComputedComputed,    1},
    {"整机系统状态-序列号注册位",         30089, bit(8),  ValueKind::TwoState, kUnregisteredRegistered, 1},
    {"整机系统状态-电池监控系统接入位",   30089, bit(9),  ValueKind::TwoState, kDisconnectedConnected,  1},
    {"整机系统状态-避雷动作信号",         30089, bit(10), ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-定期自检开始",         30089, bit(11), ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-定时关机",             30089, bit(12), ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-定时开机",             30089, bit(13), ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-电池电压低关机状态位", 30089, bit(14), ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-发电机接入",           30089, bit(15), ValueKind::TwoState, kStateInactiveActive,    1},
};
// clang-format on

// clang-format off
inline constexpr Signal kSystemStatus2Signals[] = {
    {"整机系统状态-预防性维护时间到",     30090, bit(8),  ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-机型错误",             30090, bit(9),  ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-烟雾报警",             30090, bit(10), ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-火灾报警",             30090, bit(11), ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-电池电压低",           30090, bit(12), ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-电池电压高",           30090, bit(13), ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-电池过温",             30090, bit(14), ValueKind::TwoState, kStateInactiveActive,    1},
    {"整机系统状态-电池损坏",             30090, bit(15), ValueKind::TwoState, kStateInactiveActive,    1},
};
// clang-format on

// ---- update_time: the cycle's 7-byte stamp, written after the power-module group --------------
// clang-format off
inline constexpr Signal kUpdateTime[] = {
    {"更新时间", 0, kStamp, ValueKind::UpdateTime, kNoTexts, 1},
};
// clang-format on

// ---- checks: each row lies inside its block (plugin/record/blocks.h) and fits its kind

static_assert(rows_inside(kStatusBits, kStatusInputs), "status inputs: row outside its block");
// Row 10096 sits at offset 10096 - 10064 = 32 when the block starts at 10064, so holds() accepts
// it only if the block counts at least 33 inputs. The three skipped inputs still take up their
// bytes: element_of() places a row by its address, not by its index in the table, so a row can be
// left out without moving its neighbours.
static_assert(rows_inside(kAlarmBits, kAlarmInputs), "alarm inputs: row outside its block");
// kWord covers bits 0 to 15, and 0 + 16 just fills a two-byte register. The last row, 30039, is
// element 39 of a block starting at 30000, so element_of() points 39 * 2 = 78 bytes into it.
// Without this check, an address past the block would make the render read bytes that belong to
// whatever follows in the record.
static_assert(rows_inside(kUnitValues, kUnitMeasurements), "unit values: row outside its block");
// The block is polled and stored apart from the unit values, so offsets start again here: with a
// start of 30060, row 30067 is element 7 at byte 14. A row copied over from the unit table with
// its 300xx address below that start fails the lower bound in holds().
static_assert(rows_inside(kParallelValues, kParallelMeasurements), "parallel values: row outside its block");
// This bounds where the run state is read, not what it may contain. The register can still hold a
// number with no text, such as 12, and that case is settled when the value is rendered.
static_assert(rows_inside(kRunStateBlock, kRunState), "run state: row outside its block");
// Each row is tested by itself, so the table may list 30082 before 30081; the row order only
// decides the order of writing. The bit range is tested too: bits(9, 10) gives first bit 9 and
// count 2, and 11 is within 16. bit(15) ends exactly at 16, while bit(16) would give 17 and stop
// the build.
static_assert(rows_inside(kStatusWords, kStatusWordSignals), "status words: row outside its block");
// Rows are compared with the block and not with each other, so two rows naming the same register
// and bit would both pass. When adding an alarm, look through the rows of that register for the
// bit first. The registers appear in the order 30086, 30085, 30088, 30087, which makes a repeated
// bit easy to overlook.
static_assert(rows_inside(kAlarmWords, kAlarmWordSignals), "alarm words: row outside its block");
// The two system status registers are separate blocks with separate tables, though their addresses
// are adjacent. A row for 30090 belongs in the next table: in a block holding just 30089 its
// offset would be 1, which is not below a count of 1.
static_assert(rows_inside(kSystemStatus1, kSystemStatus1Signals), "system status 1: row outside its block");
// The mirror case of the table above: a row for 30089 placed here is below a start of 30090 and is
// turned down by the first comparison in holds(). That comparison comes before the subtraction, so
// the offset is only looked at once it is known not to be negative.
static_assert(rows_inside(kSystemStatus2, kSystemStatus2Signals), "system status 2: row outside its block");
// For this row the address 0 is a position in the block, not a register. kStamp has no bits, so
// the width test reduces to 0 being within the element and can't fail. What is really tested is
// the position and that the block's element is a TimeStamp, which keeps a register field from
// being laid over the stamp's bytes.
static_assert(rows_inside(kUpdateTimeBlock, kUpdateTime), "update time: row outside its block");

// Texts::operator[] does no bounds check, so the number of texts has to be right at compile time.
// The rows for 10017 and 10018 are FourState and need four texts, which kInverterStates has;
// pairing that kind with a two-text array such as kClosedOpen would fail here instead of reading
// past the array for a value of 2. TwoState likewise demands exactly two.
static_assert(kinds_fit(kStatusInputs), "status inputs: texts or field do not fit the kind");
// An AlarmFlag row must carry kNoTexts and divisor 1, because its texts come with the kind and not
// with the row. The width of the field is not part of the test, so a whole input byte is accepted
// here just as a single register bit is in the alarm words. A byte can therefore deliver values
// above 1, for instance after a cache load.
static_assert(kinds_fit(kAlarmInputs), "alarm inputs: texts or field do not fit the kind");
// Scaled rows need a divisor of at least 1, which rules out a division by zero. With divisor 10 a
// raw 2305 becomes 230.5, and with 100 a raw 98 becomes 0.98. The check can't tell whether 10 or
// 100 is the right one for a register, so a wrong divisor compiles and shifts the decimal point.
// kWord is unsigned: a raw 0xFFFF reads as 65535, whereas kSignedWord would read it as -1.
static_assert(kinds_fit(kUnitMeasurements), "unit values: texts or field do not fit the kind");
// Divisors differ inside this table: the two unit counts use 1 and keep their raw value, and the
// power rows use 1000, so a raw 12500 becomes 12.5. As the raw value is an unsigned 16-bit number,
// a power row tops out at 65.535.
static_assert(kinds_fit(kParallelMeasurements), "parallel values: texts or field do not fit the kind");
// The field is 16 bits wide, so kind_fits() takes the bit_count >= 8 side and asks for no more
// than one text. The count of 12 comes from the length of kRunStates through the Texts
// constructor, so a text appended to that array extends the accepted values by itself. One
// inserted in the middle would shift the meaning of every later state.
static_assert(kinds_fit(kRunState), "run state: texts or field do not fit the kind");
// A narrow Enumerated field may not have more texts than it has values. bits(7, 8) yields 0 to 3,
// so the limit is 1 << 2 = 4: kSupplyStates passes with 3 and leaves value 3 without a text,
// kInverterStates passes with 4, and a fifth text could never be reached and is refused. BitNumber
// rows must be one bit wide. The order within a pair is not checked: kMainsBattery and
// kBatteryMains both pass, though they say opposite things.
static_assert(kinds_fit(kStatusWordSignals), "status words: texts or field do not fit the kind");
// kinds_fit() looks at the name first, so a null name fails whatever the kind is. It does not
// compare names, because a repeat of a name from the alarm inputs is allowed and takes effect
// through the order of kUnitTables. A misspelt name therefore compiles and shows up as an
// additional member instead of replacing the earlier one.
static_assert(kinds_fit(kAlarmWordSignals), "alarm words: texts or field do not fit the kind");
// With a one-bit field, field_value() masks with (1 << 1) - 1 = 1, so these TwoState rows can only
// yield 0 or 1 and always find a text. The input rows of the same kind read a whole byte and do
// need the invalid text.
static_assert(kinds_fit(kSystemStatus1Signals), "system status 1: texts or field do not fit the kind");
// Only the number of texts is tested, so kInactiveActive in place of kStateInactiveActive would
// pass as well and change the wording in the document. Whoever reads the document by its texts
// depends on the exact array chosen in the row.
static_assert(kinds_fit(kSystemStatus2Signals), "system status 2: texts or field do not fit the kind");
// UpdateTime is the one kind that accepts a TimeStamp element, and it accepts nothing else. The
// other kinds refuse a stamp because field_value() returns 0 for it, so a stamp rendered as
// Scaled, for example, would quietly come out as 0.
static_assert(kinds_fit(kUpdateTime), "update time: texts or field do not fit the kind");

// Render steps 1 to 9, in order.
// clang-format off
inline constexpr SignalTable kUnitTables[] = {
    table(kStatusBits, kStatusInputs),
    table(kAlarmBits, kAlarmInputs),
    table(kUnitValues, kUnitMeasurements),
    table(kParallelValues, kParallelMeasurements),
    table(kRunStateBlock, kRunState),
    table(kStatusWords, kStatusWordSignals),
    table(kAlarmWords, kAlarmWordSignals),
    table(kSystemStatus1, kSystemStatus1Signals),
    table(kSystemStatus2, kSystemStatus2Signals),
};
// clang-format on

// The render walks the record as the poll cycle fills it: the first nine polled blocks here,
// in cycle order, then the power-module group.
constexpr bool tables_follow_the_poll_cycle() {
    // Blocks are matched by their offset in the record, position by position. If the unit and
    // parallel tables changed places, the loop would stop at i = 2. kPolledBlocks must have an
    // entry for each table: an index past its end is not a constant expression, so it breaks the
    // build instead of comparing stray memory.
    for (std::size_t i = 0; i < std::size(kUnitTables); ++i)
        if (kUnitTables[i].block.record_offset != kPolledBlocks[i].record_offset) return false;
    // The loop sees only the first nine polled blocks, so this line covers the rest: 9 tables plus
    // the power-module group must make up the whole cycle, that is 10 blocks. If a block were
    // appended to the cycle without a table here, each offset would still match, and only this
    // count would reveal it.
    return std::size(kUnitTables) + 1 == kPolledBlockCount;
}
// The constexpr function does nothing until it is evaluated, and this assertion forces that during
// compilation, at no cost at run time. Reordering the poll cycle thus means reordering kUnitTables
// in the same change. Take care with the names written twice when doing so: the alarm words must
// stay behind the alarm inputs, and the status words behind the status inputs, for the register's
// value to be the one that remains.
static_assert(tables_follow_the_poll_cycle(), "unit tables out of the poll cycle's order");

// Kept out of kUnitTables because the stamp is written after the module group, while those tables
// all come before it. Adding it there would also break the count above, as 10 + 1 no longer equals
// the 10 polled blocks. The table holds a copy of the block but only a pointer to the rows;
// kUpdateTime is a namespace-scope constant, so that pointer stays valid for the whole run.
inline constexpr SignalTable kUpdateTimeTable = table(kUpdateTimeBlock, kUpdateTime);

}  // namespace pelmora::signals
