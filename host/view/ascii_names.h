// An ASCII name for every signal of the document, for those who cannot type a Chinese one and
// for protocols whose names are ASCII: lowercase, dotted, read from the Chinese name's parts.
//
//   整机数据-输入A相电压              input.l1.voltage
//   模块1-整流温度                    module1.rectifier.temperature
//   整机告警位-电池电压低            alarm.battery.voltage_low
//   并机数据-并机输出B相有功功率      parallel.output.l2.active_power
//   模块1-逆变模块旁路晶闸管短路故障  module1.inverter.bypass.thyristor_short_circuit_fault
//
// The parts, in this order, each its own dotted part when the name has it:
//   - the group: status (整机状态位), alarm (整机告警位), system (整机系统状态), parallel (并机数据),
//     run (整机状态数据), moduleN (模块N); the whole unit's measurements (整机数据) and a name
//     of no group (更新时间) have none;
//   - a module's side: rectifier (整流, 整流模块, （整流）) or inverter (逆变, ...);
//   - the side of the UPS: input, output, bypass, battery, battery.positive and
//     battery.negative (正组电池, 负组电池), ambient;
//   - the phase: l1, l2, l3 (A相, B相, C相);
//   - the rest of the name, its words in their order joined by "_" (电压低: voltage_low), the
//     letters and digits it holds as they are, lowercase (UPS供电状态1: ups_supply_state_1).
// Every name is read back into the one Chinese name it came from, so no two signals share one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelhost {

// The ASCII name of a document signal's name (UTF-8); empty for a name that is not one of the
// document's (another group, a word the document does not use, no name at all).
std::string ascii_name_of(std::string_view signal_name);

// The signal name an ASCII name stands for; nullopt when it stands for none.
std::optional<std::string> signal_of_ascii(std::string_view ascii_name);

}  // namespace pelhost
