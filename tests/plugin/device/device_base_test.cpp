// Settings, cycle close, cache load and value queries of the data-device base.
#include <json/reader.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

#include "standin/framework_access.h"
#include "tests/support/device_harness.h"
#include "tests/support/quiet_stdout.h"

using test::Bytes;
using test::Harness;

namespace {

// Feeds settings and cached records to a device and checks what it keeps, logs, publishes and
// answers. Settings go in as JSON text through parse and apply, and apply hands back the log they
// caused. Cached records go in through LoadFromCache, which closes a cycle: the record is stamped,
// published, put into history and followed by a rule batch. Value queries then depend on that
// close and on its age by the fake clock. The clock and the time zone are shared by the whole
// process, so a test that moves either one puts it back.
Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// googletest allows one stdout capture at a time, so this must not be called while another is
// open. Text that fails to parse marks the test as failed, but InitSetting still runs.
std::string apply(Harness& h, const std::string& settings) {
    testing::internal::CaptureStdout();
    h.device.InitSetting(parse(settings));
    return testing::internal::GetCapturedStdout();
}

// The two lists are matched differently: a present line must run up to its newline, so "b_mode_:3"
// does not pass for "b_mode_:30", while an absent text may not occur anywhere in the log.
struct SettingsCase {
    const char* settings;
    int b_mode;
    std::vector<const char*> lines_present;
    std::vector<const char*> lines_absent;
};

class SettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, ModeAndLog) {
    const SettingsCase& c = GetParam();
    // A new device for each row starts in mode 1, so a row that expects 1 without a "b_mode_:"
    // line shows that the setting was left alone. Unreadable text such as "fast" differs: it is
    // applied as 0.
    Harness h;
    const std::string log = apply(h, c.settings);
    EXPECT_EQ(h.device.b_mode(), c.b_mode) << c.settings;
    for (const char* line : c.lines_present)
        EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << log;
    for (const char* text : c.lines_absent) EXPECT_EQ(log.find(text), std::string::npos) << text << " in\n" << log;
}

// Case names come from the row's index, so a row inserted in the middle renames all the cases
// after it.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsTest,
    testing::Values(
        SettingsCase{"{}", 1, {}, {"InitSetting", "here"}},
        SettingsCase{R"({"appSetting":{"b_mode":3}})", 3, {"InitSetting 7 b_mode_:3", "here 1"}, {"here 2"}},
        SettingsCase{R"({"appSetting":{"b_mode":"3"}})", 3, {"InitSetting 7 b_mode_:3"}, {}},
        SettingsCase{R"({"appSetting":{"b_mode":"fast"}})", 0, {"InitSetting 7 b_mode_:0"}, {"here"}},
        SettingsCase{R"({"appSetting":{"b_mode":-2}})", -2, {"InitSetting 7 b_mode_:-2"}, {}},
        SettingsCase{R"({"appSetting":{"b_mode":2.5}})", 2, {"InitSetting 7 b_mode_:2"}, {}},
        SettingsCase{R"({"appSetting":{"b_mode":null}})", 1, {}, {"InitSetting"}},
        SettingsCase{R"({"appSetting":[3]})", 1, {}, {"InitSetting"}},
        SettingsCase{R"({"appSetting":"b_mode=3"})", 1, {}, {"InitSetting"}},
        SettingsCase{R"({"b_mode":3})", 1, {}, {"InitSetting"}},
        // Values the JSON library cannot turn into text: one line naming the key, mode kept.
        SettingsCase{R"({"appSetting":{"b_mode":{"v":3}}})",
                     1,
                     {"InitSetting: appSetting.b_mode is neither a text nor a number; ignored"},
                     {"b_mode_:"}},
        SettingsCase{R"({"appSetting":{"b_mode":[3]}})",
                     1,
                     {"InitSetting: appSetting.b_mode is neither a text nor a number; ignored"},
                     {"b_mode_:"}},
        SettingsCase{R"({"appSetting":{"b_mode":1},"thresholdSetting":{"k":{"ID":1}}})", 1, {}, {"here", "mobile:"}},
        // atoi's reading, but a value past int is unusable on every CPU: named, mode kept.
        SettingsCase{R"({"appSetting":{"b_mode":" 12abc"}})", 12, {"InitSetting 7 b_mode_:12"}, {}},
        SettingsCase{R"({"appSetting":{"b_mode":"2147483647"}})", 2147483647, {"InitSetting 7 b_mode_:2147483647"}, {}},
        SettingsCase{
            R"({"appSetting":{"b_mode":-2147483648}})", -2147483647 - 1, {"InitSetting 7 b_mode_:-2147483648"}, {}},
        SettingsCase{R"({"appSetting":{"b_mode":4294967297}})",
                     1,
                     {"InitSetting: appSetting.b_mode 4294967297 is outside the integer range; ignored"},
                     {"b_mode_:"}},
        SettingsCase{R"({"appSetting":{"b_mode":"2147483648"}})",
                     1,
                     {"InitSetting: appSetting.b_mode 2147483648 is outside the integer range; ignored"},
                     {"b_mode_:"}},
        SettingsCase{R"({"appSetting":{"b_mode":-2147483649}})",
                     1,
                     {"InitSetting: appSetting.b_mode -2147483649 is outside the integer range; ignored"},
                     {"b_mode_:"}},
        SettingsCase{R"({"appSetting":{"b_mode":1e10}})", 1, {}, {"b_mode_:"}}),
    [](const testing::TestParamInfo<SettingsCase>& param) { return "case" + std::to_string(param.index); });

TEST(Settings, ThresholdEntriesInModeThree) {
    Harness h;
    const std::string log = apply(h, R"({
        "appSetting": {"b_mode": "3"},
        "thresholdSetting": {
            "a": {"NMAlarmID": "N1", "SignalNumber": 5, "SignalName": "Input fault"},
            "b": 5,
            "c": {"NMAlarmID": 9, "ID": "x", "SignalNumber": "2"},
            "d": {}
        }})");
    // An entry is NMAlarmID, ID and SignalNumber, each followed by a semicolon. A missing field
    // keeps its semicolon, so "a" without an ID gives "N1;;5;" and the empty "d" gives ";;;".
    EXPECT_EQ(h.device.threshold_map().at("a"), "N1;;5;");
    EXPECT_EQ(h.device.threshold_map().at("c"), "9;x;2;");
    EXPECT_EQ(h.device.threshold_map().at("d"), ";;;");
    // A member that is not an object is logged as "here b" but leaves no entry, and the walk goes
    // on to "c".
    EXPECT_EQ(h.device.threshold_map().count("b"), 0u);
    EXPECT_EQ(h.device.signal_name_map().at("a"), "Input fault");
    // Only "a" has a SignalName. The others add no key, and unlike the three ID fields a missing
    // name is not logged.
    EXPECT_EQ(h.device.signal_name_map().size(), 1u);

    // The whole log is compared, so the order counts too: members come in key order, and the
    // missing fields of an entry are named before its "mobile:" line.
    const char* expected =
        "InitSetting 7 b_mode_:3\n"
        "here 1\n"
        "here 2\n"
        "here a\n"
        "7 ID is missing\n"
        "mobile:a:N1;;5; level:0 value:0\n"
        "here b\n"
        "here c\n"
        "mobile:c:9;x;2; level:0 value:0\n"
        "here d\n"
        "7 NMAlarmID is missing\n"
        "7 ID is missing\n"
        "7 SignalNumber is missing\n"
        "mobile:d:;;; level:0 value:0\n";
    EXPECT_EQ(log, expected);
}

TEST(Settings, UnusableThresholdValuesKeepEarlierEntriesAndGoOn) {
    Harness h;
    apply(
        h,
        R"({"appSetting":{"b_mode":3},"thresholdSetting":{"a":{"NMAlarmID":1,"ID":2,"SignalNumber":3,"SignalName":"A"}}})");
    // These settings carry no b_mode, so the thresholds are read only because mode 3 is still in
    // force from the first call.
    const std::string log = apply(h, R"({"thresholdSetting":{
        "a": {"NMAlarmID": [1], "ID": 2, "SignalNumber": 3, "SignalName": {"x": 1}},
        "z": {"NMAlarmID": 4, "ID": 5, "SignalNumber": 6}}})");
    EXPECT_EQ(h.device.b_mode(), 3);  // a second InitSetting starts from the current mode
    EXPECT_EQ(h.device.threshold_map().at("a"), "1;2;3;");
    EXPECT_EQ(h.device.signal_name_map().at("a"), "A");
    // "z" comes after the unusable "a", so its entry shows that one bad value does not end the
    // walk.
    EXPECT_EQ(h.device.threshold_map().at("z"), "4;5;6;");
    EXPECT_NE(log.find("thresholdSetting.a.NMAlarmID is neither a text nor a number; ignored\n"), std::string::npos);
    EXPECT_NE(log.find("thresholdSetting.a.SignalName is neither a text nor a number; ignored\n"), std::string::npos);

    const std::string not_object = apply(h, R"({"thresholdSetting":[{"NMAlarmID":1}]})");
    EXPECT_NE(not_object.find("here 2\nInitSetting: thresholdSetting is not an object; ignored\n"), std::string::npos);
    // The array was refused as a whole and nothing was cleared: "a" and "z" are still there.
    EXPECT_EQ(h.device.threshold_map().size(), 2u);
}

TEST(Settings, DeviceIdGoesIntoTheRecordLittleEndian) {
    Harness h(0x01020304);
    apply(h, "{}");
    const uint8_t* r = h.record_bytes();
    EXPECT_EQ((Bytes{r[0], r[1], r[2], r[3]}), (Bytes{0x04, 0x03, 0x02, 0x01}));
    // No cycle has closed yet, so the stamp bytes from 228 on are zero as well.
    for (std::size_t i = 4; i < 235; ++i) ASSERT_EQ(r[i], 0) << "offset " << i;
}

TEST(Settings, UnitAddressSetting) {
    Harness h;
    apply(h, R"({"unit": 17})");
    EXPECT_EQ(NorvFramework::unit_address(h.device), 17);
    const std::string log = apply(h, R"({"unit": "seventeen"})");
    // The refused text leaves the address set before it in force, with no return to a default.
    EXPECT_EQ(NorvFramework::unit_address(h.device), 17);
    EXPECT_NE(log.find("unit must be a Modbus unit address from 1 to 247"), std::string::npos);
}

// Since 7 is odd, the values repeat only after 256 steps, so all 235 bytes differ and a shifted or
// swapped byte shows up in a comparison.
Bytes pattern_record() {
    Bytes record(235);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 1);
    return record;
}

TEST(CycleClose, CacheLoadPublishesStoresAndStampsOnce) {
    Harness h;
    apply(h, "{}");
    const Bytes cached = pattern_record();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(h.device.LoadFromCache(cached.data(), 235));
    const std::string log = testing::internal::GetCapturedStdout();

    ASSERT_EQ(h.link.publications.size(), 1u);
    const auto& pub = h.link.publications[0];
    EXPECT_EQ(pub.data_id, 5156);
    EXPECT_FALSE(pub.flag);
    ASSERT_EQ(pub.bytes.size(), 235u);
    // Everything as loaded (device_id too) but the stamp: 2026-03-09 14:05:07 local time.
    EXPECT_TRUE(std::equal(cached.begin(), cached.begin() + 228, pub.bytes.begin()));
    // The stamp fills the last seven bytes: the year with its low byte first (2026 is 0x07EA),
    // then month 3, day 9, hour 14, minute 5 and second 7.
    EXPECT_EQ(Bytes(pub.bytes.begin() + 228, pub.bytes.end()), (Bytes{0xEA, 0x07, 0x03, 0x09, 0x0E, 0x05, 0x07}));
    ASSERT_EQ(h.link.history.size(), 1u);
    EXPECT_EQ(h.link.history[0], pub.bytes);
    EXPECT_EQ(h.link.rule_batches.size(), 1u);
    // The settings left the device in mode 1, which yields no rules, yet the batch is still handed
    // over and counted above.
    EXPECT_EQ(log, "rvSize is 0\n");
}

TEST(CycleClose, CacheOfWrongSizeChangesNothing) {
    Harness h;
    // The buffer has 236 bytes so that both wrong lengths stay inside it; only the stated length
    // is at fault.
    const Bytes big(236, 0xAA);
    EXPECT_FALSE(h.device.LoadFromCache(big.data(), 234));
    EXPECT_FALSE(h.device.LoadFromCache(big.data(), 236));
    EXPECT_FALSE(h.device.LoadFromCache(std::string(234, 'x')));
    // The length is right here, so it is the null pointer alone that has to be refused.
    EXPECT_FALSE(h.device.LoadFromCache(nullptr, 235));
    EXPECT_TRUE(h.link.publications.empty());
    EXPECT_TRUE(h.link.history.empty());
    for (std::size_t i = 0; i < 235; ++i) ASSERT_EQ(h.record_bytes()[i], 0);
    EXPECT_THROW(h.device.Get_Value(1, "x"), std::out_of_range);
}

TEST(CycleClose, TextFormOfCacheLoad) {
    Harness h;
    const Bytes cached = pattern_record();
    {
        test::QuietStdout quiet;
        // The iterator pair matters: byte 73 of the pattern is 0 (73 * 7 + 1 = 512), and a string
        // built from a plain char pointer would end there.
        EXPECT_TRUE(h.device.LoadFromCache(std::string(cached.begin(), cached.end())));
    }
    EXPECT_EQ(h.link.publications.size(), 1u);
    // Byte 100 lies beyond that zero, so it arrives only if the text is taken by its length.
    EXPECT_EQ(h.record_bytes()[100], cached[100]);
}

// Tells the states of a query apart by the text of its exception: data not ready, data timed out,
// or variable not supported. The last means that the readiness and age checks were passed. Any
// other exception type escapes and fails the test.
std::string value_query_message(const Harness& h) {
    try {
        h.device.Get_Value(42, "整机数据-输入A相电压");
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "returned a value";
}

// The device's own clock reads the local time as boost's second clock does, in zones east and
// west of Greenwich, at half hours, and in summer time: read between two of boost's readings.
TEST(CycleClose, ClockReadsAsBoostsSecondClock) {
    const char* saved = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string kept = saved != nullptr ? saved : "";
    // POSIX zone strings count westward, so "9:30" is behind Greenwich and "-12:45" ahead of it.
    // The last zone has summer time from the first Sunday of January to the last Sunday of
    // December, so it applies on nearly every day the test may run.
    for (const char* zone : {"UTC0", "<-0930>9:30", "<+1245>-12:45", "CET-1CEST,M1.1.0,M12.5.0/3"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        const auto before = boost::posix_time::second_clock::local_time();
        const auto now = uni_data_detail::local_now();
        const auto after = boost::posix_time::second_clock::local_time();
        // Bounds are used instead of equality because the second may change between two readings.
        EXPECT_LE(before, now);
        EXPECT_LE(now, after);
        EXPECT_EQ(now.time_of_day().fractional_seconds(), 0);
    }
    // An unset TZ and an empty one are different settings, so a variable that was unset is removed
    // again.
    if (saved != nullptr)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ValueQuery, NotReadyThenFreshThenStale) {
    Harness h;
    EXPECT_EQ(value_query_message(h), "数据未就绪");
    const auto closed = test::fake_now();
    {
        test::QuietStdout quiet;
        h.device.LoadFromCache(pattern_record().data(), 235);
    }

    struct Age {
        long seconds;
        const char* message;
    };
    // The limit is inclusive: 60 seconds still counts as fresh and 61 does not. A clock set back
    // an hour after the close gives a negative age, which also counts as fresh.
    for (const Age& age : {Age{0, "不支持变量"}, Age{60, "不支持变量"}, Age{61, "数据已超时"}, Age{86400, "数据已超时"},
                           Age{-3600, "不支持变量"}}) {
        test::fake_now() = closed + boost::posix_time::seconds(age.seconds);
        EXPECT_EQ(value_query_message(h), age.message) << age.seconds << " s";
    }
    // The fake clock outlives this test, so later tests would otherwise start from the last age
    // tried.
    test::fake_now() = closed;
}

// The stamp and the data-ready flag change together: a query made while the cycle closes
// (here: from the clock the close reads) never sees ready data without its time.
TEST(ValueQuery, NoReadyDataWithoutItsTime) {
    // The clock lambda captures nothing, so it reaches the device and the recorded answer through
    // statics.
    static Harness* device = nullptr;
    static std::string seen;
    Harness h;
    device = &h;
    h.device.set_clock([] {
        // Only the first reading records an answer. The readings made by later queries must not
        // overwrite what was seen during the close.
        if (device != nullptr && seen.empty()) seen = value_query_message(*device);
        return test::fake_now();
    });
    {
        test::QuietStdout quiet;
        h.device.LoadFromCache(pattern_record().data(), 235);
    }
    // Had the ready flag gone up before the clock was read, the query inside the close would have
    // got a different message.
    EXPECT_EQ(seen, "数据未就绪");
    EXPECT_EQ(value_query_message(h), "不支持变量");
    // The static pointer outlives the harness, so it is cleared before the harness goes out of
    // scope.
    device = nullptr;
}

}  // namespace
