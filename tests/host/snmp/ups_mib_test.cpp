// The well-known alarms of RFC 1628 that a document raises (the register map's status words
// and alarm flags), and upsAlarmTable's rows as alarms come and go.
#include "host/snmp/ups_mib.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>

namespace pelhost {
namespace {

Json::Value parsed(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    in >> value;
    return value;
}

// On mains, as the simulator's image is: on inverter from the input.
const std::string kOnMains = R"("整机状态位-UPS供电状态": "逆变供电", "整机状态位-输入供电模式": "输入供电")";

TEST(UpsAlarms, EachConditionIsItsWellKnownAlarm) {
    struct Case {
        std::string members;
        bool link_lost;
        std::set<UpsAlarm> alarms;
    };
    // clang-format off
    const Case cases[] = {
        {kOnMains, false, {}},
        {kOnMains, true, {UpsAlarm::communications_lost}},
        {R"("整机状态位-UPS供电状态": "逆变供电", "整机状态位-输入供电模式": "电池供电")", false, {UpsAlarm::on_battery}},
        {R"("整机状态位-UPS供电状态": "旁路供电")", false, {UpsAlarm::on_bypass}},
        // The backup time under the 5-minute mark; none left at all.
        {kOnMains + R"(, "整机数据-电池后备时间": 4)", false, {UpsAlarm::low_battery}},
        {kOnMains + R"(, "整机数据-电池后备时间": 0)", false, {UpsAlarm::low_battery, UpsAlarm::depleted_battery}},
        // A module's flag is the unit's alarm.
        {kOnMains + R"(, "AlertArray": {"整机告警位-市电电压异常": true, "模块1-整流模块市电频率异常": true})", false,
         {UpsAlarm::input_bad}},
        {kOnMains + R"(, "AlertArray": {"整机告警位-旁路超保护": true, "模块1-逆变模块旁路超跟踪": true})", false,
         {UpsAlarm::bypass_bad}},
        {kOnMains + R"(, "AlertArray": {"整机告警位-并机过载": true})", false, {UpsAlarm::output_overload}},
        {kOnMains + R"(, "AlertArray": {"模块1-整流模块逆变模块过温": true})", false, {UpsAlarm::temperature_bad}},
        {kOnMains + R"(, "AlertArray": {"整机告警位-电池电压低": true})", false, {UpsAlarm::low_battery}},
        {kOnMains + R"(, "AlertArray": {"整机告警位-风扇故障": true, "整机告警位-熔丝断": true})", false,
         {UpsAlarm::fan_failure, UpsAlarm::fuse_failure}},
        {kOnMains + R"(, "AlertArray": {"整机告警位-负组电池充电器故障": true})", false, {UpsAlarm::charger_failed}},
        {kOnMains + R"(, "AlertArray": {"整机告警位-IGBT过流": true, "整机告警位-过载": false})", false,
         {UpsAlarm::general_fault}},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Json::Value document = parsed("{" + c.members + "}");
        UpsReading reading;
        reading.document = &document;
        reading.link_lost = c.link_lost;
        EXPECT_EQ(ups_alarms(reading), c.alarms) << c.members;
    }
    UpsReading none;
    none.link_lost = true;
    EXPECT_EQ(ups_alarms(none), std::set<UpsAlarm>{UpsAlarm::communications_lost});
}

TEST(AlarmTable, RowsKeepTheirIdsWhileActiveAndNewOnesCountOn) {
    AlarmTable table;
    auto changes = table.update({UpsAlarm::on_battery, UpsAlarm::input_bad}, 0);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].added && changes[1].added);
    // The battery goes low: the two rows stay as they are, the new one is 3.
    changes = table.update({UpsAlarm::on_battery, UpsAlarm::input_bad, UpsAlarm::low_battery}, 500);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].row.id, 3u);
    EXPECT_EQ(changes[0].row.raised, 500u);
    // The mains come back: its rows go, the low battery's stays; a new alarm takes the next id,
    // not a freed one.
    changes = table.update({UpsAlarm::low_battery, UpsAlarm::on_bypass}, 900);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_FALSE(changes[0].added);
    EXPECT_FALSE(changes[1].added);
    EXPECT_TRUE(changes[2].added);
    EXPECT_EQ(changes[2].row.id, 4u);

    MibValues values;
    table.add_values(values);
    const MibOid id = mib_oid({1, 6, 2, 1, 1, 3});
    const MibOid descr = mib_oid({1, 6, 2, 1, 2, 3});
    const MibOid raised = mib_oid({1, 6, 2, 1, 3, 3});
    EXPECT_EQ(values.at(mib_oid({1, 6, 1, 0})).number, 2);  // upsAlarmsPresent
    EXPECT_EQ(values.at(id).number, 3);
    EXPECT_EQ(values.at(descr).oid, mib_oid({1, 6, 3, 3}));  // upsAlarmLowBattery
    EXPECT_EQ(values.at(raised).type, MibValue::Type::timeticks);
    EXPECT_EQ(values.at(raised).number, 500);
    EXPECT_EQ(values.count(mib_oid({1, 6, 2, 1, 1, 1})), 0u);
}

}  // namespace
}  // namespace pelhost
