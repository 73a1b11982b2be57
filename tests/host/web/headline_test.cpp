// The headline from the status words and values as the register map defines them.
#include "host/view/headline.h"

#include <gtest/gtest.h>

#include "tests/support/strict_json_text.h"

namespace pelhost {
namespace {

using test::parse_strict;

// The path word decides first: with the same mode 输入供电, the bypass, off and unreadable rows never
// read "on mains", and the mode tells mains from battery under 逆变供电. The load shown is the largest
// phase, 52 out of 40, 52 and 38.
TEST(Headline, SupplyFromTheStatusWordsAndTheLoadOfTheBusiestPhase) {
    // 30081 bits 7-8: 0 均不供电, 1 旁路供电, 2 逆变供电; 30083 bit 10: 0 输入供电, 1 电池供电.
    // 30020-30022 the phases' load (%), 30036 the charge (%), 30037 the backup time (min).
    const std::string values = R"("整机数据-输出A相负载率":40,"整机数据-输出B相负载率":52,"整机数据-输出C相负载率":38,)"
                               R"("整机数据-电池容量率":100,"整机数据-电池后备时间":45)";
    struct Case {
        const char* path;
        const char* mode;
        // Raw JSON object put in as AlertArray; just the true entries count, so a true and b false
        // give "1 alarm".
        const char* alarms;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {"逆变供电", "输入供电", "{}", "on mains · load 52 % · battery 100 % · 45 min · no alarms · link ok"},
        {"逆变供电", "电池供电", R"({"a":true,"b":false})", "on battery · load 52 % · battery 100 % · 45 min · 1 alarm · link ok"},
        {"旁路供电", "输入供电", R"({"a":true,"b":true})", "on bypass · load 52 % · battery 100 % · 45 min · 2 alarms · link ok"},
        {"均不供电", "输入供电", "{}", "off · load 52 % · battery 100 % · 45 min · no alarms · link ok"},
        {"无效值",   "输入供电", "{}", "unknown · load 52 % · battery 100 % · 45 min · no alarms · link ok"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // `values` has no comma at either end, so the joining commas are added here; path and mode
        // get quotes, the alarms object none.
        const Json::Value document = parse_strict(std::string("{") + R"("整机状态位-UPS供电状态":")" + c.path +
                                                  R"(","整机状态位-输入供电模式":")" + c.mode + "\"," + values +
                                                  R"(,"AlertArray":)" + c.alarms + "}");
        EXPECT_EQ(headline_text(headline_of(document), "link ok"), c.expected) << c.path << " " << c.mode;
    }
}

TEST(Headline, LeavesOutWhatTheDocumentLacksAndSaysWhenTheLinkIsLost) {
    // Load and backup time are absent and drop out with their separators, while a missing supply
    // still reads "unknown"; 87.5 keeps its decimal.
    const Json::Value document = parse_strict(R"({"整机数据-电池容量率":87.5,"AlertArray":{}})");
    EXPECT_EQ(headline_text(headline_of(document), link_text(70.4, 60)),
              "unknown · battery 87.5 % · no alarms · no answer for 70 s");
    // Just under the limit of 60 s the link still counts as up.
    EXPECT_EQ(link_text(59.9, 60), "link ok");
    EXPECT_EQ(link_text(std::nullopt, 60), "no answer yet");
    // Looking up a key in a JSON string is an error in JsonCpp, so headline_of has to cope with a
    // non-object itself.
    EXPECT_EQ(headline_text(headline_of(Json::Value("not an object")), "link ok"), "unknown · no alarms · link ok");
}

}  // namespace
}  // namespace pelhost
