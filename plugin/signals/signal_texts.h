// Display texts shared by the signal tables. Each pair is {value 0, value 1}; rows point at
// these arrays, so one text is spelt once.
#pragma once

namespace pelmora::signals {

inline constexpr const char* kInvalidValue = "无效值";  // any value outside a row's texts

// Alarm flag, indexed by the flag.
inline constexpr const char* kAlarmStates[] = {"正常", "告警"};

inline constexpr const char* kClosedOpen[] = {"闭合", "断开"};
inline constexpr const char* kOpenClosed[] = {"断开", "闭合"};
inline constexpr const char* kAbsentPresent[] = {"不在位", "在位"};
inline constexpr const char* kInactiveActive[] = {"无效", "有效"};
inline constexpr const char* kInactiveClosed[] = {"无效", "闭合"};
inline constexpr const char* kStateInactiveActive[] = {"状态无效", "状态有效"};

inline constexpr const char* kNotTestedTesting[] = {"未自检", "自检中"};
inline constexpr const char* kNotTestedTest[] = {"未自检", "自检"};
inline constexpr const char* kNotTestedBatteryTesting[] = {"未自检", "电池自检中"};
inline constexpr const char* kNotChargingBatteryCharging[] = {"未充电", "电池充电"};
inline constexpr const char* kNotChargingCharging[] = {"未充电", "充电"};
inline constexpr const char* kNotEqualisingEqualising[] = {"未均充", "均充"};
inline constexpr const char* kFloatEqualise[] = {"浮充", "均充"};

inline constexpr const char* kStoppedWorking[] = {"停止", "工作"};
inline constexpr const char* kWorkingStopped[] = {"工作", "停止"};
inline constexpr const char* kIdleWorking[] = {"不工作", "工作"};
inline constexpr const char* kWorkingIdle[] = {"工作", "不工作"};
inline constexpr const char* kNotLimitingLimiting[] = {"不限流", "限流"};
inline constexpr const char* kUnlimitedLimiting[] = {"未限流", "限流"};
inline constexpr const char* kNotLimitingLimitState[] = {"不限流", "限流状态"};
inline constexpr const char* kBatteryMains[] = {"电池供电", "输入供电"};
inline constexpr const char* kMainsBattery[] = {"输入供电", "电池供电"};
inline constexpr const char* kNormalEmergencyStop[] = {"正常", "紧急关机"};
inline constexpr const char* kNormalEmergencyStopState[] = {"正常", "紧急关机状态"};
inline constexpr const char* kNoLinkLinked[] = {"通讯无", "通讯联机"};

inline constexpr const char* kNoStateInverter[] = {"无状态", "逆变供电"};
inline constexpr const char* kNoStateBypass[] = {"无状态", "旁路供电"};
inline constexpr const char* kNoSupplyBypass[] = {"均不供电", "旁路供电"};
// Value 3 (both bits) has no text of its own and reads "无效值".
inline constexpr const char* kSupplyStates[] = {"均不供电", "旁路供电", "逆变供电"};
inline constexpr const char* kInverterStates[] = {"关机", "软启动", "启动完毕未供电", "正常供电中"};

inline constexpr const char* kNotComputedComputed[] = {"未计算", "已计算"};
inline constexpr const char* kUnregisteredRegistered[] = {"未注册", "已注册"};
inline constexpr const char* kDisconnectedConnected[] = {"未接入", "已接入"};

// Run state 0 to 11; 12 and above read "无效值".
inline constexpr const char* kRunStates[] = {
    "初始化",        // 0
    "待机状态",      // 1
    "无输出状态",    // 2
    "旁路状态",      // 3
    "市电状态",      // 4
    "电池状态",      // 5
    "电池自检状态",  // 6
    "逆变启动中",    // 7
    "经济模式",      // 8
    "EPO状态",       // 9
    "维护旁路模式",  // 10
    "故障模式",      // 11
};

}  // namespace pelmora::signals
