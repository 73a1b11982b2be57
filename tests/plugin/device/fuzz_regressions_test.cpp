// Inputs with which the fuzz targets broke an invariant, kept so that they stay fixed. Each
// case names the file under fuzz/corpus/ that the fuzzer and fuzz_replay_<target> replay as
// well; these cases check more than the target's invariants: what the device did instead.
#include <json/reader.h>

#include <exception>

#include "standin/framework_access.h"
#include "tests/support/device_harness.h"
#include "tests/support/quiet_stdout.h"

using test::Bytes;
using test::Harness;

namespace {

struct Applied {
    int result;
    std::string escaped;  // what() of an exception that left InitSetting, empty if none
};

Applied apply(Harness& h, const char* text) {
    Json::Value settings;
    EXPECT_TRUE(Json::Reader().parse(text, settings)) << text;
    Applied applied{0, ""};
    test::QuietStdout quiet;
    try {
        applied.result = h.device.InitSetting(settings);
    } catch (const std::exception& e) {
        applied.escaped = e.what();
    }
    return applied;
}

// init_setting/crash-settings-not-an-object ("7"): settings that are a JSON value but not an
// object made the member look-ups throw Json::LogicError out of InitSetting, across the
// plug-in boundary. Such settings carry no keys: the device id is still filed, nothing else.
TEST(FuzzRegressions, SettingsThatAreNotAnObjectAreIgnored) {
    for (const char* text : {"7", "\"b_mode\"", "[3]", "true"}) {
        Harness h(0x0A0B0C0D);
        EXPECT_EQ(apply(h, text).escaped, "") << text;
        EXPECT_EQ(h.device.b_mode(), 1) << text;
        EXPECT_TRUE(h.device.threshold_map().empty()) << text;
        EXPECT_EQ(Bytes(h.record_bytes(), h.record_bytes() + 4), (Bytes{0x0D, 0x0C, 0x0B, 0x0A})) << text;
    }
}

// init_setting/crash-unit-beyond-int64: a unit address past the range of a signed 64-bit
// number made its conversion throw Json::LogicError out of InitSetting. It is as much out of
// range as 300: refused with -1, the unit kept.
TEST(FuzzRegressions, UnitBeyondSigned64BitsIsRefused) {
    Harness h;
    const Applied applied = apply(h, R"({"unit": 16923147567684212052})");
    EXPECT_EQ(applied.escaped, "");
    EXPECT_EQ(applied.result, -1);
    EXPECT_EQ(NorvFramework::unit_address(h.device), 1);
}

}  // namespace
