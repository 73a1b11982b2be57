// The ASCII names of the signals: read from the Chinese name's parts (group, module and its side,
// the UPS's side, phase, the words of the rest), read back into the same name, and one for every
// member of a document the plug-in renders, no two alike.
#include "host/view/ascii_names.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <map>

#include "host/run/record_document.h"
#include "host/view/signal_table.h"

namespace pelhost {
namespace {

TEST(AsciiNames, ReadFromTheNamesParts) {
    struct Case {
        const char* name;
        const char* ascii;
    };
    // clang-format off
    const Case cases[] = {
        // The whole unit's measurements: the side, the phase, the quantity (30000, 30003, 30023).
        {"整机数据-输入A相电压",               "input.l1.voltage"},
        {"整机数据-输入频率",                  "input.frequency"},
        {"整机数据-输入C相负载峰值比",         "input.l3.crest_factor"},
        {"整机数据-输出B相负载率",             "output.l2.load_percent"},
        {"整机数据-负组电池充电电流",          "battery.negative.charge_current"},     // 30035
        {"整机数据-电池后备时间",              "battery.backup_time"},                 // 30037
        {"整机数据-环境温度",                  "ambient.temperature"},                 // 30039
        // The parallel system's and the run state's names repeat their group's word.
        {"并机数据-并机输出B相有功功率",       "parallel.output.l2.active_power"},     // 30066
        {"并机数据-并机上电总台数",            "parallel.power_up_total_units"},       // 30060
        {"整机状态数据-运行状态",              "run.state"},                           // 30080
        // Status, alarms and system flags: the group, then the side when the name begins with one.
        {"整机状态位-正组电池均浮充",          "status.battery.positive.equalize_float"},    // 30083 bit 7
        {"整机状态位-旁路柜旁路空开状态",      "status.bypass_cabinet_bypass_breaker_state"}, // 30081 bit 12
        {"整机状态位-UPS供电状态2",            "status.ups_supply_state_2"},                  // 10020
        {"整机状态位-逆变待机(ECO 状态位)",    "status.inverter_standby_eco_state_bit"},      // 30082 bit 11
        {"整机状态位-逆变主机(ECO状态)",       "status.inverter_master_eco_state"},           // 10007
        {"整机告警位-电池电压低",              "alarm.battery.voltage_low"},                  // 30088 bit 10
        {"整机告警位-逆变器故障",              "alarm.inverter_fault"},                       // 30085 bit 15
        {"整机告警位-逆变晶闸管故障",          "alarm.inverter_thyristor_fault"},             // 10069
        {"整机告警位-母线电压异常",            "alarm.dc_bus_voltage_abnormal"},              // 10072
        {"整机告警位-BUS电压异常",             "alarm.bus_voltage_abnormal"},                 // 30086 bit 7
        {"整机告警位-辅助电源2故障",           "alarm.auxiliary_power_supply_2_fault"},       // 30087 bit 10
        {"整机系统状态-电池电压低",            "system.battery.voltage_low"},                 // 30090 bit 12
        {"整机系统状态-电池电压低关机状态位",  "system.battery.voltage_low_shutdown_state_bit"}, // 30089 bit 14
        // A module: its number, its side written three ways, then as the whole unit's.
        {"模块1-整流温度",                     "module1.rectifier.temperature"},              // 30108
        {"模块1-逆变C相电流",                  "module1.inverter.l3.current"},                // 30106
        {"模块1-（整流）负母线电压",           "module1.rectifier.negative_dc_bus_voltage"},  // 30119
        {"模块1-整流模块输入缺零",             "module1.rectifier.input.neutral_lost"},       // 30115 bit 15
        {"模块1-整流模块逆变模块过温",         "module1.rectifier.inverter_module_over_temperature"}, // 30114 bit 13
        {"模块1-逆变模块逆变待机(ECO状态位)",  "module1.inverter.inverter_standby_eco_state_bit"},    // 30113 bit 11
        {"模块1-逆变模块旁路晶闸管短路故障",   "module1.inverter.bypass.thyristor_short_circuit_fault"}, // 30116 bit 11
        {"模块1-并机系统转旁路",               "module1.parallel_system_transfer_to_bypass"}, // 30113 bit 13
        {"模块12-逆变频率",                    "module12.inverter.frequency"},
        // No group at all.
        {"更新时间",                           "update_time"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_name_of(c.name), c.ascii) << c.name;
        EXPECT_EQ(signal_of_ascii(c.ascii).value_or("(none)"), c.name) << c.ascii;
    }
}

TEST(AsciiNames, NoNameForWhatIsNoSignal) {
    for (const char* name : {
             "", "AlertArray", "整机数据-输入D相电压", "整机数据-输入", "未知组-输入A相电压",
             "整机数据-更新时间",     // a measurement has a side
             "模块1-逆变模块温度",    // a measured quantity's side is written 逆变
             "模块1-逆变正母线电压",  // and a bus voltage's （逆变）
             "模块01-整流温度", "模块-整流温度", "模块1整流温度", "整机告警位-电池电压low",
             "整机数据-A相电压",  // a phase is a side's
         })
        EXPECT_EQ(ascii_name_of(name), "") << name;
    for (const char* ascii : {
             "",
             "input",
             "input.l4.voltage",
             "input..voltage",
             "input.l1.voltage.",
             ".input.l1.voltage",
             "Input.l1.voltage",
             "input.l1.voltage__x",
             "module0.rectifier.temperature",
             "module01.rectifier.temperature",
             "module1.rectifier",
             "alarm.battery",
             "alarm.battery.voltage low",
             "status.inverter_standby_eco_state_bit_",
             "l1.voltage",
         })
        EXPECT_FALSE(signal_of_ascii(ascii).has_value()) << ascii;
}

TEST(AsciiNames, EveryMemberOfARenderedDocumentHasOneOfItsOwn) {
    RecordRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.open(PELMORA_PLUGIN_PATH, {1, Json::Value(Json::objectValue), 0}, error)) << error;
    const Pelmora_Data_t blank{};
    Json::Value document;
    ASSERT_TRUE(renderer.render(reinterpret_cast<const uint8_t*>(&blank), sizeof blank, document));
    const auto members = named_values(document);
    // 37 status names, 58 alarms, 40 + 8 + 1 registers, 18 system flags, the update time and
    // a module's 94.
    EXPECT_EQ(members.size(), 257u);
    std::map<std::string, std::string> seen;
    for (const auto& [name, value] : members) {
        const std::string ascii = ascii_name_of(name);
        ASSERT_FALSE(ascii.empty()) << name;
        EXPECT_EQ(ascii.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789._"), std::string::npos) << ascii;
        EXPECT_EQ(signal_of_ascii(ascii).value_or("(none)"), name);
        const auto [other, fresh] = seen.emplace(ascii, name);
        EXPECT_TRUE(fresh) << ascii << " is both " << other->second << " and " << name;
    }
}

}  // namespace
}  // namespace pelhost
