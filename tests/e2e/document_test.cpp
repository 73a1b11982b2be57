// The document of a cycle polled from the simulator, for a register image whose signals
// were worked out by hand from the register map.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e_support.h"

namespace e2e {
namespace {

// Scaled numbers are single-precision quotients widened to double: float(2201) / 10 is
// 220.100006103515625, float(499) / 10 is 49.90000152587890625, float(98) / 100 is
// 0.980000019073486328125, float(999) / 1000 is 0.999000012874603271484375.
constexpr const char* kImage = R"({
  "10007": 1, "10010": 1, "10016": 1, "10017": 1, "10018": 0,
  "10064": 0, "10066": 1, "10087": 1,
  "30000": 2201, "30003": 499, "30007": 98, "30020": 87, "30038": 65535,
  "30062": 4000, "30065": 999,
  "30080": 11,
  "30081": 8194, "30083": 1024,
  "30085": 4, "30086": 0, "30087": 32768,
  "30089": 256,
  "30099": 65535, "30101": 2201
})";

// year-month-day hour:minute:second, each number without leading zeros.
bool is_update_time_text(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // sscanf alone is too lenient: it takes leading zeros and ignores text after the sixth number.
    // Printing the numbers again and comparing catches both: "2024-03-7 1:2:3" scans to month 3,
    // prints as "2024-3-7 1:2:3" and so differs.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) return false;
    char again[64];
    std::snprintf(again, sizeof(again), "%d-%d-%d %d:%d:%d", year, month, day, hour, minute, second);
    // The comparison settles the form, the ranges settle the values: "2024-13-1 0:0:0" prints back
    // unchanged and fails on month 13, and "1970-1-1 0:0:0" fails on the year.
    return text == again && year >= 2000 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 &&
           minute <= 59 && second <= 59;
}

// One signal to check. The value is a Json::Value so that numbers and state texts fit in one
// table; JsonCpp's equality compares the type as well, which is why whole numbers are written as
// 87.0 and not 87. The reason only feeds the failure message.
struct Expected {
    const char* name;
    Json::Value value;
    const char* why;
};

// Status words are sums of bits: 8194 is 8192 + 2, so bits 13 and 1 are set and 14 is clear; 1024
// is bit 10 alone, which leaves bit 8 clear. Inputs 10010, 10064 and 10087 hold the opposite of
// the register bits that replace them, so a document built from the inputs would fail those rows.
// 65535 shows the sign: read as signed it would be -1 and give -0.1, not 6553.5.
TEST(Document, CarriesTheValuesOfTheRegisterImage) {
    ScratchDir dir;
    const std::string image = dir.write("image.json", kImage);
    const Finished run = e2e::run(host_command({"--cycles", "1", "--sim-arg=--image=" + image}));
    // Checked before the exit status, because a run killed by the watchdog can report -1 there
    // too, and a hang should be told apart from a crash.
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto documents = json_lines(run.out);
    // Must stop the test on failure, as documents[0] is read next. One cycle gives one document.
    ASSERT_EQ(documents.size(), 1u) << "standard output carries the document lines only";
    const Json::Value& doc = documents[0];

    // clang-format off
    const Expected expected[] = {
        {               "整机数据-输入A相电压",        220.100006103515625,                          "30000 = 2201, / 10"},
        {                   "整机数据-输入频率",       49.90000152587890625,                           "30003 = 499, / 10"},
        {         "整机数据-输入A相功率因数",    0.980000019073486328125,                           "30007 = 98, / 100"},
        {            "整机数据-输出A相负载率",                       87.0,                      "30020 = 87, no divisor"},
        {                   "整机数据-电池温度",                     6553.5,                   "30038 = 65535 is unsigned"},
        {"并机数据-并机输出A相总视在功率",                        4.0,                        "30062 = 4000, / 1000"},
        {   "并机数据-并机输出A相有功功率", 0.999000012874603271484375,                         "30065 = 999, / 1000"},
        {             "整机状态数据-运行状态",             "故障模式",                                  "30080 = 11"},
        {                "整机状态位-逆变主机",                        1.0,            "30081 bit 1 replaces input 10006"},
        {    "整机状态位-维修旁路空开状态",                   "断开",                            "30081 bit 13 set"},
        {          "整机状态位-输出空开状态",                   "闭合",                          "30081 bit 14 clear"},
        {          "整机状态位-输入供电模式",             "电池供电",   "30083 bit 10 set replaces input 10016 = 1"},
        {                "整机状态位-电池充电",                "未充电",  "30083 bit 8 clear replaces input 10010 = 1"},
        {     "整机状态位-逆变主机(ECO状态)",                   "在位",               "input 10007 = 1, not replaced"},
        {      "整机状态位-逆变开关机状态1",                "软启动",                             "input 10017 = 1"},
        {      "整机状态位-逆变开关机状态2",                   "关机",                             "input 10018 = 0"},
        {          "整机告警位-辅助电源故障",                   "告警",               "input 10066 = 1, not replaced"},
        {                   "整机告警位-熔丝断",                   "告警",                             "30085 bit 2 set"},
        {             "整机告警位-整流器故障",                   "告警",   "30087 bit 15 set replaces input 10064 = 0"},
        {                      "整机告警位-过载",                   "正常", "30086 bit 12 clear replaces input 10087 = 1"},
        {       "整机系统状态-序列号注册位",                "已注册",                             "30089 bit 8 set"},
        {    "整机系统状态-后备时间计算位",                "未计算",                           "30089 bit 6 clear"},
        {         "模块1-（逆变）正母线电压",                     6553.5,                         "30099 = 65535, / 10"},
        {                    "模块1-逆变A相电压",        220.100006103515625,                          "30101 = 2201, / 10"},
    };
    // clang-format on
    for (const Expected& e : expected) {
        // Lives for one turn of the loop, so a failure names the signal and the register value
        // behind it.
        SCOPED_TRACE(std::string(e.name) + " (" + e.why + ")");
        // Tells a missing signal from a wrong value: indexing a const Json::Value with an unknown
        // name just yields null. A missing name ends the test, while a wrong value lets the
        // remaining rows run.
        ASSERT_TRUE(doc.isMember(e.name));
        // Exact, with no tolerance: a quotient worked out in double, 220.1, would not equal the
        // expected 220.100006103515625.
        EXPECT_EQ(doc[e.name], e.value) << doc[e.name].toStyledString();
    }

    // The same four alarms as in the table, here as booleans: the text 告警 goes with true and 正常
    // with false. Register 30085 = 4 has bit 2 set and 30087 = 32768 has bit 15 set, so both give
    // true.
    const Json::Value& alerts = doc["AlertArray"];
    EXPECT_EQ(alerts["整机告警位-辅助电源故障"], Json::Value(true));
    EXPECT_EQ(alerts["整机告警位-熔丝断"], Json::Value(true));
    EXPECT_EQ(alerts["整机告警位-整流器故障"], Json::Value(true));
    // False although input 10087 is 1, since bit 12 of 30086 = 0 decides. A missing entry would be
    // null, which does not equal false, so this also proves the alarm is listed while inactive.
    EXPECT_EQ(alerts["整机告警位-过载"], Json::Value(false));

    // The time of the run cannot be known beforehand, so only its form and ranges are checked.
    EXPECT_TRUE(is_update_time_text(doc[kUpdateTime].asString())) << doc[kUpdateTime].asString();
}

}  // namespace
}  // namespace e2e
