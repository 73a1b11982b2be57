// The document taken apart: numbers at their registers' resolution, members
// grouped by prefix, alarms; the unit each number is in; the metric samples
// made from it; the hour of numbers kept in memory.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host/base/number_text.h"
#include "host/view/document_digest.h"
#include "host/view/signal_units.h"
#include "host/web/http_metrics.h"
#include "host/web/http_series.h"

namespace pelhost {
namespace {

// A register divided in single precision and widened, as the plug-in renders
// it.
double rendered(int raw, float divisor) { return static_cast<double>(static_cast<float>(raw) / divisor); }

TEST(NumberText, ReadsAsTheRegistersResolution) {
    struct Case {
        Json::Value value;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {                     rendered(182,     10.0f),   "18.2"}, // 18.200000762939453
        {                      rendered(99,    100.0f),   "0.99"}, // 0.9900000095367432
        {                    rendered(2201,     10.0f),  "220.1"}, //
        {                       rendered(5,     10.0f),    "0.5"}, //
        {                   rendered(65535,     10.0f), "6553.5"}, // the largest register
        {                       rendered(1,    100.0f),   "0.01"}, // no exponent form
        {                 Json::Value(220),      "220"         }, // integers as they are
        {Json::Value(Json::UInt(16777217)), "16777217"         }, // past a float's integers: still exact
        {                  Json::Value(-3),       "-3"         },
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value.asDouble();
}

constexpr const char* kDocument = R"({
    "AlertArray": {"整机告警位-过载": true, "整机告警位-熔丝断": false},
    "整机告警位-过载": "告警",
    "整机数据-输出A相电流": 18.200000762939453,
    "整机数据-输入A相电压": 220,
    "并机数据-并机上电总台数": 2,
    "整机状态位-输入供电状态": "工作",
    "整机状态数据-运行状态": "市电状态",
    "整机系统状态-定时关机": "状态无效",
    "模块1-逆变频率": 50,
    "模块12-逆变频率": 49.900001525878906,
    "更新时间": "2026-3-9 13:5:7",
    "电池单体电压": 2.25
})";

TEST(Digest, GroupsByPrefixInReadingOrderAndKeepsAlarmFlags) {
    DocumentDigest digest;
    std::string error;
    ASSERT_TRUE(digest_document(kDocument, digest, error)) << error;

    std::vector<std::string> prefixes;
    for (const auto& group : digest.groups) prefixes.push_back(group.prefix);
    const std::vector<std::string> expected = {"整机数据-",     "并机数据-",     "整机状态位-",
                                               "整机状态数据-", "整机系统状态-", "整机告警位-",
                                               "模块1-",        "模块12-",       ""};
    EXPECT_EQ(prefixes, expected);

    const SignalGroup& unit = digest.groups[0];
    ASSERT_EQ(unit.rows.size(), 2u);
    const auto current = std::find_if(unit.rows.begin(), unit.rows.end(),
                                      [](const SignalRow& row) { return row.name == "整机数据-输出A相电流"; });
    ASSERT_NE(current, unit.rows.end());
    EXPECT_EQ(current->text, "18.2");
    ASSERT_TRUE(current->number);
    EXPECT_DOUBLE_EQ(*current->number, 18.2);

    EXPECT_EQ(digest.groups[7].title, "Module 12");
    EXPECT_EQ(digest.groups[7].rows.at(0).text, "49.9");
    EXPECT_EQ(digest.groups[8].rows.at(0).name,
              "电池单体电压");                         // no known prefix: kept, not lost
    EXPECT_FALSE(digest.groups[2].rows.at(0).number);  // a text is no number

    EXPECT_EQ(digest.update_time, "2026-3-9 13:5:7");
    // clang-format off
    const std::vector<std::pair<std::string, bool>> alarms = {
        {"整机告警位-熔丝断", false},
        {   "整机告警位-过载",  true}
    };
    // clang-format on
    EXPECT_EQ(digest.alarms, alarms);
}

TEST(Digest, RefusesWhatIsNoDocument) {
    DocumentDigest digest;
    std::string error;
    for (const char* text : {"", "[1,2]", "{\"a\":", "null"}) {
        EXPECT_FALSE(digest_document(text, digest, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// Each row as the register map gives it: register, divisor, and the unit the
// divided value is in; the base-unit text is the map's value worked out by hand
// (40 % is 0.4, 45 min 2700 s, 3.60 kW 3600 W). Some are values a product in
// double arithmetic misses (57 % × 0.01, 2.01 kW × 1000, 1.001 kVA × 1000).
TEST(SignalUnits, NameTheRegisterMapsUnitAndTheBaseUnit) {
    struct Case {
        const char* name;
        int raw;
        float divisor;  // 1 for "none"
        const char* symbol;
        const char* family;
        const char* base;
    };
    // clang-format off
    const Case cases[] = {
        {"整机数据-输入A相电压",            2201,   10, "V",   "pelmora_voltage_volts",              "220.1"},    // 30000
        {"整机数据-输出A相电流",             182,   10, "A",   "pelmora_current_amperes",            "18.2"},     // 30014
        {"整机数据-负组电池放电电流",          5,   10, "A",   "pelmora_current_amperes",            "0.5"},      // 30033
        {"整机数据-旁路频率",                499,   10, "Hz",  "pelmora_frequency_hertz",            "49.9"},     // 30029
        {"整机数据-输入A相功率因数",          97,  100, "",    "pelmora_power_factor",               "0.97"},     // 30007
        {"整机数据-输出A相有功功率",         360,  100, "kW",  "pelmora_active_power_watts",         "3600"},     // 30017
        {"整机数据-输出B相有功功率",         201,  100, "kW",  "pelmora_active_power_watts",         "2010"},     // 30018
        {"整机数据-输出C相负载率",            40,    1, "%",   "pelmora_load_ratio",                 "0.4"},      // 30022
        {"整机数据-输出B相负载率",            57,    1, "%",   "pelmora_load_ratio",                 "0.57"},     // 30021
        {"整机数据-输入B相负载峰值比",       141,  100, "",    "pelmora_crest_factor",               "1.41"},     // 30024
        {"整机数据-电池容量率",               35,    1, "%",   "pelmora_battery_charge_ratio",       "0.35"},     // 30036
        {"整机数据-电池后备时间",             45,    1, "min", "pelmora_backup_time_seconds",        "2700"},     // 30037
        {"整机数据-环境温度",                245,   10, "°C",  "pelmora_temperature_celsius",        "24.5"},     // 30039
        {"并机数据-并机输出A相总视在功率",  4321, 1000, "kVA", "pelmora_apparent_power_volt_amperes", "4321"},     // 30062
        {"并机数据-并机输出B相总视在功率",  1001, 1000, "kVA", "pelmora_apparent_power_volt_amperes", "1001"},     // 30063
        {"并机数据-并机输出C相有功功率",      55, 1000, "kW",  "pelmora_active_power_watts",         "55"},       // 30067
        {"模块1-（整流）负母线电压",        3801,   10, "V",   "pelmora_voltage_volts",              "380.1"},    // 30119
        {"模块1-整流温度",                   351,   10, "°C",  "pelmora_temperature_celsius",        "35.1"},     // 30108
        {"#1电池电压",                       225,  100, "V",   "pelmora_voltage_volts",              "2.25"},     // cell, / 100
        {"整机数据-输出A相负载率",         65535,    1, "%",   "pelmora_load_ratio",                 "655.35"},   // the largest register
    };
    // clang-format on
    for (const auto& c : cases) {
        const SignalUnit* unit = unit_of_signal(c.name);
        ASSERT_NE(unit, nullptr) << c.name;
        EXPECT_STREQ(unit->symbol, c.symbol) << c.name;
        EXPECT_STREQ(unit->family, c.family) << c.name;
        // As the plug-in renders the register and the digest shows it.
        const std::string shown = number_text(Json::Value(rendered(c.raw, c.divisor)));
        EXPECT_EQ(base_unit_text(*unit, shown), c.base) << c.name << " shown as " << shown;
        EXPECT_DOUBLE_EQ(base_unit_value(*unit, std::strtod(shown.c_str(), nullptr)), std::strtod(c.base, nullptr))
            << c.name;
    }
}

TEST(SignalUnits, KnowNothingOfNamesThatOnlyMentionAQuantity) {
    for (const char* name :
         {"整机告警位-电池电压低", "整机告警位-市电频率异常", "整机告警位-母线电压异常", "整机系统状态-电池过温",
          "整机告警位-旁路过流", "模块1-整流模块逆变模块过温", "并机数据-并机上电总台数", "整机状态位-逆变主机",
          "整机状态数据-运行状态", "#1电池内阻", "更新时间", ""})
        EXPECT_EQ(unit_of_signal(name), nullptr) << name;
}

TEST(SignalUnits, ScaleTheShownDecimalExactly) {
    const SignalUnit& percent = *unit_of_signal("整机数据-电池容量率");
    const SignalUnit& minutes = *unit_of_signal("整机数据-电池后备时间");
    const SignalUnit& kilowatts = *unit_of_signal("整机数据-输出A相有功功率");
    const SignalUnit& celsius = *unit_of_signal("#1电池温度");
    struct Case {
        const SignalUnit& unit;
        const char* shown;
        const char* base;
    };
    // clang-format off
    const Case cases[] = {
        {percent,   "100",      "1"},
        {percent,   "0",        "0"},
        {percent,   "0.5",      "0.005"},
        {minutes,   "0.5",      "30"},
        {minutes,   "65535",    "3932100"},
        {kilowatts, "6553.5",   "6553500"},
        {kilowatts, "0.01",     "10"},
        {celsius,   "-10",      "-10"},      // a signed cell temperature
        {percent,   "-2.5",     "-0.025"},
        {percent,   "NaN",      "NaN"},      // no number: as it is
        {percent,   "+Inf",     "+Inf"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(base_unit_text(c.unit, c.shown), c.base) << c.unit.symbol << ' ' << c.shown;
    // In double arithmetic a per cent is divided, not multiplied by 0.01 (57 ×
    // 0.01 is 0.5700000000000001).
    EXPECT_EQ(base_unit_value(percent, 57), 0.57);
}

TEST(SignalUnits, EveryFamilyIsNamedForItsBaseUnitOnce) {
    std::vector<std::string> families;
    for (const SignalUnit& unit : signal_units()) {
        EXPECT_EQ(std::count(families.begin(), families.end(), unit.family), 0) << unit.family;
        families.emplace_back(unit.family);
        EXPECT_EQ(std::string(unit.family).rfind("pelmora_", 0), 0u) << unit.family;
        EXPECT_NE(unit.help[0], '\0') << unit.family;
    }
}

TEST(Metrics, EscapesLabelValuesAsTheFormatAsks) {
    EXPECT_EQ(metric_label_value("整机数据-输入A相电压"), "整机数据-输入A相电压");
    EXPECT_EQ(metric_label_value("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");

    DocumentDigest digest;
    digest.groups.push_back(
        {"", "Other", {{"x\"y", "1.5", 1.5}, {"text", "工\"作", std::nullopt}, {"a\\b\n输出负载率", "40", 40.0}}});
    digest.alarms = {{"al\\arm", true}};
    const UnitMetricLines lines = unit_metric_lines(3, digest);
    const std::map<std::string, std::string> gauges = {
        {"pelmora_signal", "pelmora_signal{unit=\"3\",signal=\"x\\\"y\"} 1.5\n"},
        {"pelmora_load_ratio",
         "pelmora_load_ratio{unit=\"3\",signal="
         "\"a\\\\b\\n输出负载率\",side=\"output\"} 0.4\n"},
    };
    EXPECT_EQ(lines.gauges, gauges);
    EXPECT_EQ(lines.states, "pelmora_state{unit=\"3\",signal=\"text\",state=\"工\\\"作\"} 1\n");
    EXPECT_EQ(lines.alarms, "pelmora_alarm{unit=\"3\",signal=\"al\\\\arm\"} 1\n");
}

TEST(Metrics, KeepsEachFamilyTogetherAcrossUnitsAndSaysWhichUnitsAnswer) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::system_clock::time_point wall(1'741'525'507'250ms);  // 2025-03-09T13:05:07.25Z
    const auto started = now - 90s;
    UnitState one;
    one.unit = 1;
    one.counters.sent = 12;
    one.counters.cycles = 1;
    one.link = LinkState(started);
    one.link.answered(now - 2500ms);
    one.link.cycle_completed(now - 2500ms);
    one.last_cycle = now - 2500ms;
    one.last_cycle_wall = wall;
    UnitState two;
    two.unit = 2;
    two.counters.sent = 7;  // never answered
    two.link = LinkState(now - 1s);
    UnitState three;
    three.unit = 3;
    three.link = LinkState(started);
    three.link.answered(now - 1s);  // answers, but its last cycle is the no-cycle time ago
    three.link.cycle_completed(now - 60s);
    three.last_cycle = now - 60s;
    three.last_cycle_wall = wall - 57s;
    auto lines_of = [](int unit) {
        DocumentDigest digest;
        digest.groups.push_back({"整机数据-",
                                 "Whole unit",
                                 {{"整机数据-输入A相电压", "220", 220.0},
                                  {"整机数据-输出A相负载率", "40", 40.0},
                                  {"整机数据-电池后备时间", "45", 45.0}}});
        digest.groups.push_back({"并机数据-", "Parallel system", {{"并机数据-并机上电总台数", "2", 2.0}}});
        digest.groups.push_back({"整机状态位-",
                                 "Status",
                                 {{"整机状态位-输入供电模式", unit == 2 ? "电池供电" : "输入供电", std::nullopt},
                                  {"整机状态位-逆变主机", "1", 1.0}}});
        digest.alarms = {{"整机告警位-过载", unit == 2}};
        return std::make_shared<const UnitMetricLines>(unit_metric_lines(unit, digest));
    };
    const MetricsInfo info{"0.2.0", "/usr/lib/pelmora.so", "tcp://ups-room:4001"};
    const std::string text =
        metrics_text({one, two, three}, {{1, lines_of(1)}, {2, lines_of(2)}, {3, lines_of(3)}}, now, info);

    // Every sample line's family is the one its last TYPE line opened, after its
    // HELP line, and no family opens twice.
    std::vector<std::string> families;
    std::string helped;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the text ends in a line feed";
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("# HELP ", 0) == 0) {
            helped = line.substr(7, line.find(' ', 7) - 7);
        } else if (line.rfind("# TYPE ", 0) == 0) {
            const std::string family = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(family, helped);
            EXPECT_EQ(std::count(families.begin(), families.end(), family), 0) << family;
            families.push_back(family);
        } else {
            ASSERT_FALSE(families.empty());
            const bool about_the_host = families.back() == "pelmora_build_info";
            EXPECT_EQ(line.rfind(families.back() + (about_the_host ? "{version=\"" : "{unit=\""), 0), 0u) << line;
        }
    }
    const auto has = [&](const std::string& line) { return text.find(line + "\n") != std::string::npos; };
    for (const char* unit : {"1", "2"}) {
        // Phase and side as the names say: 输入 input, 输出 output, 电池 battery; A相 L1. Beside the
        // signal's name, its ASCII one.
        const std::string labels = std::string("{unit=\"") + unit + "\",signal=\"";
        EXPECT_TRUE(has("pelmora_voltage_volts" + labels +
                        "整机数据-输入A相电压\",name=\"input.l1.voltage\",phase=\"L1\",side=\"input\"} 220"))
            << unit;
        EXPECT_TRUE(has("pelmora_load_ratio" + labels +
                        "整机数据-输出A相负载率\",name=\"output.l1.load_percent\",phase=\"L1\",side=\"output\"} 0.4"))
            << unit;
        EXPECT_TRUE(has("pelmora_backup_time_seconds" + labels +
                        "整机数据-电池后备时间\",name=\"battery.backup_time\",side=\"battery\"} 2700"))
            << unit;
        // A count has a family of its own; a status bit is a state.
        EXPECT_TRUE(
            has("pelmora_modules" + labels + "并机数据-并机上电总台数\",name=\"parallel.power_up_total_units\"} 2"))
            << unit;
        EXPECT_TRUE(has("pelmora_state" + labels + "整机状态位-逆变主机\",name=\"status.inverter_master\"} 1")) << unit;
    }
    EXPECT_EQ(text.find("pelmora_signal{"), std::string::npos) << "no number of no quantity here";
    EXPECT_TRUE(
        has("pelmora_state{unit=\"1\",signal=\"整机状态位-输入供电模式\",name=\"status.input.supply_mode\",side="
            "\"input\",state=\"输入供电\"} 1"));
    EXPECT_TRUE(
        has("pelmora_state{unit=\"2\",signal=\"整机状态位-输入供电模式\",name=\"status.input.supply_mode\",side="
            "\"input\",state=\"电池供电\"} 1"));
    EXPECT_TRUE(has("pelmora_alarm{unit=\"2\",signal=\"整机告警位-过载\",name=\"alarm.overload\"} 1"));
    EXPECT_TRUE(has("pelmora_alarm{unit=\"1\",signal=\"整机告警位-过载\",name=\"alarm.overload\"} 0"));
    EXPECT_TRUE(has("pelmora_frames_sent_total{unit=\"1\"} 12"));
    EXPECT_TRUE(has("pelmora_frames_sent_total{unit=\"2\"} 7"));
    EXPECT_TRUE(has("pelmora_cycles_total{unit=\"3\"} 0"));
    EXPECT_TRUE(has("pelmora_up{unit=\"1\"} 1"));
    EXPECT_TRUE(has("pelmora_up{unit=\"2\"} 0"));
    EXPECT_TRUE(has("pelmora_up{unit=\"3\"} 0"));
    EXPECT_TRUE(has("pelmora_last_cycle_timestamp_seconds{unit=\"1\"} 1741525507.25"));
    EXPECT_TRUE(has("pelmora_last_cycle_timestamp_seconds{unit=\"2\"} 0"));
    EXPECT_TRUE(has("pelmora_last_cycle_timestamp_seconds{unit=\"3\"} 1741525450.25"));
    EXPECT_EQ(text.find("pelmora_current_amperes"), std::string::npos) << "no unit has a current: no family";
    EXPECT_EQ(text.find("address=\""), std::string::npos);
    // What runs, and the line every unit is on; neither while unknown.
    EXPECT_TRUE(has("pelmora_build_info{version=\"0.2.0\",plugin=\"/usr/lib/pelmora.so\"} 1"));
    for (const char* unit : {"1", "2", "3"})
        EXPECT_TRUE(has(std::string("pelmora_device_info{unit=\"") + unit + "\",port=\"tcp://ups-room:4001\"} 1"))
            << unit;
    const std::string unknown = metrics_text({one}, {{1, lines_of(1)}}, now);
    EXPECT_EQ(unknown.find("_info"), std::string::npos) << unknown;
}

// clang-format off
TEST(Series, KeepsOneSampleASecondForAnHour) {
    SignalSeries series;
    const std::int64_t t0 = 1'741'525'507'000;
    series.add(t0, {
                       {"a", 1.0}
    });
    series.add(t0 + 400, {
                             {"a", 2.0}
    });  // too soon after the last: dropped
    series.add(t0 + 1000, {
                              {"a",  3.0},
                              {"b", 30.0}
    });
    series.add(t0 + 2500, {
                              {"b", 40.0}
    });

    auto all = series.extract({"a", "b", "missing"}, 0);
    EXPECT_EQ(all.at_ms, (std::vector<std::int64_t>{t0, t0 + 1000, t0 + 2500}));
    ASSERT_EQ(all.values.size(), 2u) << "an unknown name is left out";
    EXPECT_EQ(all.values["a"][0], 1.0f);
    EXPECT_EQ(all.values["a"][1], 3.0f);
    EXPECT_TRUE(std::isnan(all.values["a"][2]));
    EXPECT_TRUE(std::isnan(all.values["b"][0]));
    EXPECT_EQ(all.values["b"][2], 40.0f);
    EXPECT_EQ(series.extract({"a"}, t0 + 1000).at_ms.size(), 2u);

    // An hour on, the first samples are gone and the count stays bounded.
    for (std::int64_t t = t0 + 3000; t <= t0 + SignalSeries::kKeepMs + 1500; t += 1000)
        series.add(t, {
                          {"a", 5.0}
        });
    EXPECT_LE(series.size(), static_cast<std::size_t>(SignalSeries::kKeepMs / SignalSeries::kSpacingMs) + 1);
    EXPECT_GE(series.extract({"a"}, 0).at_ms.front(), t0 + 1000);

    // A clock set back starts the series over rather than dropping what comes.
    series.add(t0 - 60'000, {
                                {"a", 7.0}
    });
    const auto after = series.extract({"a"}, 0);
    ASSERT_EQ(after.at_ms.size(), 1u);
    EXPECT_EQ(after.values.at("a")[0], 7.0f);
}
// clang-format on

}  // namespace
}  // namespace pelhost
