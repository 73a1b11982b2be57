// The document as NUT variables: names, units and the status worked out from the status words
// and values as the register map defines them.
#include "host/nut/nut_variables.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <map>

#include "tests/support/strict_json_text.h"

namespace pelhost {
namespace {

using test::parse_strict;

// Names for the alarms and the other signals of these documents, as the ASCII naming gives them.
std::string test_name(std::string_view signal) {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"整机告警位-过载", "unit.alarm.overload"},
        {"整机告警位-电池电压低", "unit.alarm.battery_voltage_low"},
        {"整机数据-正组电池电压", "unit.battery.positive.voltage"},
        {"整机状态数据-运行状态", "unit.run_state"},
    };
    const auto found = names.find(signal);
    return found == names.end() ? std::string() : found->second;
}

std::map<std::string, std::string> as_map(const std::vector<NutVariable>& variables) {
    std::map<std::string, std::string> map;
    for (const NutVariable& v : variables) map[v.name] = v.value;
    return map;
}

// Status words: 30081 bits 7-8 (UPS供电状态: 均不供电, 旁路供电, 逆变供电), 30083 bit 10 (输入供电模式),
// bit 8 (电池充电: 未充电, 充电), bits 6-7 (the groups' 均浮充: 浮充 float, 均充 boost); 30036 the
// charge (%), 30037 the backup time (min).
std::string document(const char* path, const char* mode, const char* charging, double charge, double backup_min,
                     const std::string& alerts, const char* boost = "浮充") {
    return std::string("{") + R"("整机状态位-UPS供电状态":")" + path + R"(","整机状态位-输入供电模式":")" + mode +
           R"(","整机状态位-电池充电":")" + charging + R"(","整机状态位-正组电池均浮充":")" + boost +
           R"(","整机状态位-负组电池均浮充":"浮充","整机数据-电池容量率":)" + std::to_string(charge) +
           R"(,"整机数据-电池后备时间":)" + std::to_string(backup_min) + R"(,"AlertArray":)" + alerts + "}";
}

TEST(NutStatus, TokensFromTheStatusWordsAlarmsAndRuntime) {
    struct Case {
        const char* path;
        const char* mode;
        const char* charging;
        double charge;
        double backup_min;
        const char* alerts;
        const char* status;
        const char* charger;
    };
    // Backup time in minutes against battery.runtime.low 300 s: 4.9 min is 294 s, under it. A
    // full battery on float is kept, not charged: the charger floats and there is no CHRG.
    // clang-format off
    const Case cases[] = {
        {"逆变供电", "输入供电", "充电",   100, 45,  "{}", "OL", "floating"},
        {"逆变供电", "输入供电", "充电",   87,  45,  "{}", "OL CHRG", "charging"},
        {"逆变供电", "输入供电", "未充电", 100, 45,  "{}", "OL", "resting"},
        {"逆变供电", "电池供电", "未充电", 100, 45,  "{}", "OB DISCHRG", "discharging"},
        {"逆变供电", "电池供电", "未充电", 10,  4.9, "{}", "OB DISCHRG LB", "discharging"},
        {"逆变供电", "电池供电", "未充电", 11,  5,   "{}", "OB DISCHRG", "discharging"},
        {"逆变供电", "电池供电", "未充电", 66,  30,  R"({"整机告警位-电池电压低":true})", "OB DISCHRG LB ALARM", "discharging"},
        {"逆变供电", "输入供电", "充电",   99,  45,  R"({"整机告警位-电池电压低":false,"整机告警位-过载":true})", "OL CHRG OVER ALARM", "charging"},
        {"逆变供电", "输入供电", "未充电", 100, 45,  R"({"整机告警位-并机过载":true})", "OL OVER ALARM", "resting"},
        {"逆变供电", "输入供电", "未充电", 100, 45,  R"({"整机告警位-市电电压异常":true})", "OL ALARM", "resting"},
        {"旁路供电", "输入供电", "充电",   50,  20,  "{}", "OL BYPASS CHRG", "charging"},
        {"均不供电", "输入供电", "未充电", 100, 45,  "{}", "OFF", "resting"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Json::Value doc = parse_strict(document(c.path, c.mode, c.charging, c.charge, c.backup_min, c.alerts));
        EXPECT_EQ(nut_status(doc, 300), c.status) << c.path << " " << c.mode << " " << c.backup_min << " " << c.alerts;
        auto vars = as_map(nut_variables(&doc, {}, test_name));
        EXPECT_EQ(vars["ups.status"], c.status);
        EXPECT_EQ(vars["battery.charger.status"], c.charger) << c.status;
    }
    // Boost charging on either group is charging, full or not.
    const Json::Value boost = parse_strict(document("逆变供电", "输入供电", "充电", 100, 45, "{}", "均充"));
    EXPECT_EQ(nut_status(boost, 300), "OL CHRG");
    EXPECT_EQ(as_map(nut_variables(&boost, {}, test_name))["battery.charger.status"], "charging");
    // The low mark is the server's: 45 min is 2700 s.
    const Json::Value on_battery = parse_strict(document("逆变供电", "电池供电", "未充电", 100, 45, "{}"));
    EXPECT_EQ(nut_status(on_battery, 2701), "OB DISCHRG LB");
    EXPECT_EQ(nut_status(on_battery, 2700), "OB DISCHRG");
}

TEST(NutVariables, NamesAndUnitsOfNutFromTheRegisterMapsSignals) {
    // Values as the registers scale them: volts, amperes, hertz in tenths; power factors and
    // the peak ratio in hundredths; active power in hundredths of a kW; load, charge per cent;
    // backup time in minutes; temperatures in tenths of a degree.
    const Json::Value doc = parse_strict(R"({
        "整机数据-输入A相电压":219.5,"整机数据-输入B相电压":220.0,"整机数据-输入C相电压":221.5,
        "整机数据-输入频率":49.900001525878906,
        "整机数据-输入A相电流":17.399999618530273,"整机数据-输入B相电流":17.5,"整机数据-输入C相电流":17.600000381469727,
        "整机数据-输入A相功率因数":0.99000000953674316,"整机数据-输入A相负载峰值比":1.4099999666213989,
        "整机数据-输出A相电压":230.0,"整机数据-输出B相电压":229.0,"整机数据-输出C相电压":231.0,
        "整机数据-输出频率":50.0,
        "整机数据-输出A相电流":10.0,"整机数据-输出B相电流":20.0,"整机数据-输出C相电流":30.0,
        "整机数据-输出A相有功功率":3.5999999046325684,"整机数据-输出B相有功功率":2.0,"整机数据-输出C相有功功率":0.5,
        "整机数据-输出A相负载率":40,"整机数据-输出B相负载率":52,"整机数据-输出C相负载率":38,
        "整机数据-旁路A相电压":218.0,"整机数据-旁路频率":50.099998474121094,
        "整机数据-正组电池电压":270.0,"整机数据-负组电池电压":269.0,
        "整机数据-正组电池充电电流":0.5,"整机数据-负组电池充电电流":0.5,
        "整机数据-正组电池放电电流":0.0,"整机数据-负组电池放电电流":0.0,
        "整机数据-电池容量率":87,"整机数据-电池后备时间":45,
        "整机数据-电池温度":25.5,"整机数据-环境温度":24.0,
        "模块1-整流温度":41.5,"模块1-逆变温度":43.0,
        "整机状态位-UPS供电状态":"逆变供电","整机状态位-输入供电模式":"输入供电","整机状态位-电池充电":"充电",
        "整机状态数据-运行状态":"市电状态",
        "整机告警位-过载":"告警",
        "AlertArray":{"整机告警位-过载":true,"整机告警位-电池电压低":false}
    })");
    NutUnitInfo info;
    info.mfr = "Acme";
    info.model = "PX-30";
    info.runtime_low_s = 120;
    info.driver_version = "0.2.0";
    auto vars = as_map(nut_variables(&doc, info, test_name));
    const std::map<std::string, std::string> expected = {
        {"input.L1-N.voltage", "219.5"},
        {"input.L3-N.voltage", "221.5"},
        {"input.voltage", "220.33"},
        {"input.frequency", "49.9"},
        {"input.L1.current", "17.4"},
        {"input.L1.powerfactor", "0.99"},
        {"input.L1.crestfactor", "1.41"},
        {"output.L2-N.voltage", "229"},
        {"output.voltage", "230"},
        {"output.L3.current", "30"},
        {"output.current", "20"},
        {"output.L1.realpower", "3600"},
        {"ups.realpower", "6100"},
        {"output.L2.power.percent", "52"},
        {"ups.load", "52"},
        {"ups.power", "13810"},  // 230 * 10 + 229 * 20 + 231 * 30
        {"input.bypass.L1-N.voltage", "218"},
        {"input.bypass.frequency", "50.1"},
        {"input.phases", "3"},
        {"output.phases", "3"},
        {"battery.voltage", "539"},
        {"battery.current", "0.5"},
        {"battery.charge", "87"},
        {"battery.runtime", "2700"},
        {"battery.runtime.low", "120"},
        {"battery.temperature", "25.5"},
        {"ambient.temperature", "24"},
        {"ups.temperature", "43"},
        {"ups.status", "OL CHRG OVER ALARM"},
        {"ups.alarm", "unit.alarm.overload"},
        {"device.type", "ups"},
        {"device.mfr", "Acme"},
        {"device.model", "PX-30"},
        {"driver.name", "pelmora-host"},
        {"driver.version", "0.2.0"},
        // The rest under their ASCII names, texts as words.
        {"experimental.pelmora.unit.battery.positive.voltage", "270"},
        {"experimental.pelmora.unit.run_state", "mains"},
        {"experimental.pelmora.unit.alarm.overload", "alarm"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(vars[name], value) << name;
    // What has a NUT name of its own is not repeated as experimental, nor is AlertArray; numbers
    // are plain decimals with a dot.
    for (const auto& [name, value] : vars) {
        EXPECT_EQ(name.find("AlertArray"), std::string::npos);
        EXPECT_NE(name, "experimental.pelmora.");
        if (!value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-')) {
            EXPECT_EQ(value.find_first_not_of("0123456789.-"), std::string::npos) << name << " " << value;
        }
    }

    // Listed by name as upsd lists them, case aside.
    const std::vector<NutVariable> list = nut_variables(&doc, info, test_name);
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_LT(::strcasecmp(list[i - 1].name.c_str(), list[i].name.c_str()), 0) << list[i].name;
}

TEST(NutVariables, BeforeTheFirstDocumentTheStatusIsWait) {
    NutUnitInfo info;
    info.driver_version = "0.2.0";
    const auto vars = as_map(nut_variables(nullptr, info, test_name));
    EXPECT_EQ(vars.at("ups.status"), "WAIT");
    EXPECT_EQ(vars.at("driver.name"), "pelmora-host");
    EXPECT_EQ(vars.count("device.mfr"), 0u);  // not in the settings: not made up
    EXPECT_EQ(vars.count("battery.charge"), 0u);
}

TEST(NutVariables, TextsAsAsciiWords) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"闭合", "closed"}, {"断开", "open"}, {"告警", "alarm"}, {"正常", "normal"}, {"无效值", "invalid"},
        {"电池状态", "battery"}, {"维护旁路模式", "maintenance-bypass"}, {"启动完毕未供电", "started-not-supplying"},
        {"2024-3-5 7:8:9", "2024-3-5 7:8:9"}, {"未知文字", "unknown"},
    };
    // clang-format on
    for (const auto& [text, word] : cases) EXPECT_EQ(nut_text(text), word) << text;
}

}  // namespace
}  // namespace pelhost
