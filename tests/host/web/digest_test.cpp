// The document taken apart: numbers at their registers' resolution, members grouped by
// prefix, alarms; the metric samples made from it; the hour of numbers kept in memory.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cmath>
#include <cstring>

#include "host/base/number_text.h"
#include "host/view/document_digest.h"
#include "host/web/http_metrics.h"
#include "host/web/http_series.h"

namespace pelhost {
namespace {

// A register divided in single precision and widened, as the plug-in renders it.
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
    EXPECT_EQ(digest.groups[8].rows.at(0).name, "电池单体电压");  // no known prefix: kept, not lost
    EXPECT_FALSE(digest.groups[2].rows.at(0).number);             // a text is no number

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

TEST(Metrics, EscapesLabelValuesAsTheFormatAsks) {
    EXPECT_EQ(metric_label_value("整机数据-输入A相电压"), "整机数据-输入A相电压");
    EXPECT_EQ(metric_label_value("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");

    DocumentDigest digest;
    digest.groups.push_back({"", "Other", {{"x\"y", "1.5", 1.5}, {"text", "工作", std::nullopt}}});
    digest.alarms = {{"al\\arm", true}};
    const UnitMetricLines lines = unit_metric_lines(3, digest);
    EXPECT_EQ(lines.signals, "pelmora_signal{unit=\"3\",signal=\"x\\\"y\"} 1.5\n");
    EXPECT_EQ(lines.alarms, "pelmora_alarm{unit=\"3\",signal=\"al\\\\arm\"} 1\n");
}

TEST(Metrics, KeepsEachFamilyTogetherAcrossUnits) {
    const auto now = std::chrono::steady_clock::now();
    UnitState one;
    one.unit = 1;
    one.counters.sent = 12;
    one.counters.cycles = 1;
    one.last_cycle = now - std::chrono::milliseconds(2500);
    UnitState two;
    two.unit = 2;
    two.counters.sent = 7;  // never completed a cycle: no age sample
    auto lines_of = [](int unit) {
        DocumentDigest digest;
        digest.groups.push_back({"整机数据-", "Whole unit", {{"整机数据-输入A相电压", "220", 220.0}}});
        digest.alarms = {{"整机告警位-过载", unit == 2}};
        return std::make_shared<const UnitMetricLines>(unit_metric_lines(unit, digest));
    };
    const std::string text = metrics_text({one, two}, {{1, lines_of(1)}, {2, lines_of(2)}}, now);

    // Every sample line's family is the one its last TYPE line opened, and no family opens twice.
    std::vector<std::string> families;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the text ends in a line feed";
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("# TYPE ", 0) == 0) {
            const std::string family = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(std::count(families.begin(), families.end(), family), 0) << family;
            families.push_back(family);
        } else if (line[0] != '#') {
            ASSERT_FALSE(families.empty());
            EXPECT_EQ(line.rfind(families.back() + "{", 0), 0u) << line;
        }
    }
    EXPECT_NE(text.find("pelmora_signal{unit=\"1\",signal=\"整机数据-输入A相电压\"} 220\n"), std::string::npos);
    EXPECT_NE(text.find("pelmora_signal{unit=\"2\",signal=\"整机数据-输入A相电压\"} 220\n"), std::string::npos);
    EXPECT_NE(text.find("pelmora_alarm{unit=\"2\",signal=\"整机告警位-过载\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("pelmora_frames_sent_total{unit=\"1\"} 12\n"), std::string::npos);
    EXPECT_NE(text.find("pelmora_frames_sent_total{unit=\"2\"} 7\n"), std::string::npos);
    EXPECT_NE(text.find("pelmora_last_cycle_age_seconds{unit=\"1\"} 2.5\n"), std::string::npos);
    EXPECT_EQ(text.find("pelmora_last_cycle_age_seconds{unit=\"2\"}"), std::string::npos);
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
