// Several UPS units on one line: a device per unit, each unit's documents its own, and a unit
// that does not answer holding up nobody.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr const char* kBackupTime = "整机数据-电池后备时间";      // 30037, minutes
constexpr const char* kMaster = "整机状态位-逆变主机";            // 30081 bit 1
constexpr const char* kUnitsPowered = "并机数据-并机上电总台数";  // 30060

TEST(Units, EachUnitPolledOnTheOneLineWithItsOwnDocument) {
    ScratchDir dir;
    const std::string image = dir.write("unit2.json", R"({"30037": 99})");
    const Finished run =
        e2e::run(host_command({"--unit", "1,2,3", "--cycles", "2", "--sim-arg=--unit-image=2=" + image}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 6u);
    std::map<int, int> documents;
    for (const Json::Value& line : lines) {
        ASSERT_EQ(line.size(), 2u) << "unit and document only";
        const int unit = line["unit"].asInt();
        const Json::Value& document = line["document"];
        ++documents[unit];
        // Unit 2's own image says 99 minutes; the first unit is the parallel system's master.
        EXPECT_EQ(document[kBackupTime].asInt(), unit == 2 ? 99 : 45) << unit;
        EXPECT_EQ(document[kMaster].asInt(), unit == 1 ? 1 : 0) << unit;
        EXPECT_EQ(document[kUnitsPowered].asInt(), 3) << unit;
    }
    EXPECT_EQ(documents, (std::map<int, int>{{1, 2}, {2, 2}, {3, 2}}));
    for (const char* unit : {"unit 1: ", "unit 2: ", "unit 3: "})
        EXPECT_NE(run.err.find(unit + std::string("20 sent, 20 answered")), std::string::npos) << run.err;
}

TEST(Units, ASilentUnitHoldsUpNobody) {
    // Unit 5 is not on the line: given up once its first request has had its tries, while 1 and
    // 2 complete their cycles, well before the deadline.
    const Finished run = e2e::run(host_command(
        {"--unit", "1,5,2", "--cycles", "3", "--deadline", "8", "--timeout", "300", "--sim-arg=--units=1,2"}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 3) << run.err;
    std::map<int, int> documents;
    for (const Json::Value& line : json_lines(run.out)) ++documents[line["unit"].asInt()];
    EXPECT_EQ(documents, (std::map<int, int>{{1, 3}, {2, 3}}));
    EXPECT_NE(run.err.find("unit 5 never answered: its first request had 3 tries of 300 ms; polling the others on"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("gave up: unit 1 completed 3 of 3 cycles; unit 5 completed 0 of 3 cycles, no answer at all; "
                           "unit 2 completed 3 of 3 cycles"),
              std::string::npos)
        << run.err;
}

TEST(Units, OneUnitKeepsThePlainDocument) {
    const Finished run = e2e::run(host_command({"--unit", "4", "--cycles", "1", "--sim-arg=--units=4"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].isMember(kBackupTime)) << "the document itself, not wrapped";
}

}  // namespace
}  // namespace e2e
