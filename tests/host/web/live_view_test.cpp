// LiveState as the poll loop fills it, and LiveView's digest of it: several units kept
// apart, alarms with the time each was first seen, each number's unit and the headline.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <map>
#include <utility>

#include "host/base/clock_text.h"
#include "host/live/live_state.h"
#include "host/web/http_live_view.h"
#include "host/web/http_metrics.h"
#include "tests/host/web/live_cycle.h"

namespace pelhost {
namespace {

using namespace std::chrono_literals;

// std::to_string prints six decimals, so the 18.200000762939453 passed by the alarm test stands in
// the text as 18.200001 and must still be shown as 18.2. The update time is the same in each
// document, so it cannot serve as the sign of a new cycle.
std::string document(bool overload, double current) {
    return std::string(R"({"AlertArray":{"整机告警位-过载":)") + (overload ? "true" : "false") +
           R"(},"整机数据-输出A相电流":)" + std::to_string(current) + R"(,"更新时间":"2026-3-9 13:5:7"})";
}

// A null text or a parse error is a non-fatal failure here, since a function that returns a value
// cannot use ASSERT. The caller then goes on with whatever was parsed, which is a null value when
// the text pointer was null.
Json::Value parsed(const std::shared_ptr<const std::string>& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string error;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(text && reader->parse(text->data(), text->data() + text->size(), &value, &error)) << error;
    return value;
}

TEST(LiveState, KeepsUnitsApartAndCountsCycles) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto w0 = std::chrono::system_clock::now();
    LiveState live(t0);
    LinkCounters counters;
    counters.sent = 10;
    live.counters_changed(7, counters);  // a unit that has not completed a cycle yet
    // The two cycles of unit 3 end at t0 + 1 s and t0 + 1.5 s, which is where the 500 ms period
    // expected below comes from.
    test::complete_cycle(live, 3, "{\"a\":1}", counters, t0 + 1s, w0);
    test::complete_cycle(live, 3, "{\"a\":2}", counters, t0 + 1500ms, w0);
    counters.sent = 20;
    // Counters that change after a cycle replace the 10 that the cycle brought, while the document
    // and the serial stay as they were.
    live.counters_changed(3, counters);

    // Unit 7 was heard of first, yet the list comes back in ascending order.
    EXPECT_EQ(live.units(), (std::vector<int>{3, 7}));
    const auto three = live.unit_state(3);
    ASSERT_TRUE(three && three->document);
    EXPECT_EQ(*three->document, "{\"a\":2}");
    EXPECT_EQ(three->cycle_serial, 2u);
    EXPECT_EQ(three->counters.sent, 20u);
    EXPECT_EQ(three->last_period, std::chrono::steady_clock::duration(500ms));
    const auto seven = live.unit_state(7);
    ASSERT_TRUE(seven);
    EXPECT_FALSE(seven->document);
    EXPECT_FALSE(seven->last_cycle);
    // Asking for a unit that was never reported yields nothing and does not create an entry for
    // it.
    EXPECT_FALSE(live.unit_state(1));

    // Two cycles are complete and the caller has seen none, so the answer is there at once and a
    // zero timeout is enough. The value returned is the one to pass in the next wait.
    EXPECT_EQ(live.wait_for_cycle(0, 0ms), 2u);
    EXPECT_EQ(live.wait_for_cycle(2, 1ms), 2u) << "nothing new: the wait runs out";
}

TEST(LiveState, ListsThePolledUnitsBeforeAnyAnswersAndMetricsSayTheyAreDown) {
    const auto t0 = std::chrono::steady_clock::now();
    LiveState live({4, 2}, t0);
    // The addresses were given as 4, 2 and are listed in ascending order.
    EXPECT_EQ(live.units(), (std::vector<int>{2, 4}));
    const auto two = live.unit_state(2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->unit, 2);
    EXPECT_FALSE(two->document);
    EXPECT_FALSE(two->last_cycle);

    LiveView view(live);
    view.refresh();  // nothing to digest: no document yet
    EXPECT_FALSE(view.view(2));
    // The time is an argument, so whether a unit counts as up depends on the t0 passed here and
    // not on how fast the test runs.
    const std::string before = metrics_text(live.all_units(), view.metric_lines(), t0);
    for (const char* address : {"2", "4"}) {
        // The label ends in a space and each search below ends in a newline, so the whole value
        // has to be 0: a sample such as 0.5 or 10 would not match.
        const std::string label = std::string("{unit=\"") + address + "\"} ";
        EXPECT_NE(before.find("pelmora_up" + label + "0\n"), std::string::npos) << before;
        EXPECT_NE(before.find("pelmora_last_cycle_timestamp_seconds" + label + "0\n"), std::string::npos);
        EXPECT_NE(before.find("pelmora_cycles_total" + label + "0\n"), std::string::npos);
    }

    // A fixed whole second makes the exported timestamp predictable to the digit.
    const auto w0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'741'525'507));
    test::complete_cycle(live, 4, document(false, 1.5), {}, t0 + 1s, w0);
    view.refresh();
    // Unit 4 completed its cycle at t0 + 1 s, one second before this moment, so it is up. Unit 2
    // has still answered nothing and must stay at 0 beside it.
    const std::string after = metrics_text(live.all_units(), view.metric_lines(), t0 + 2s);
    EXPECT_NE(after.find("pelmora_up{unit=\"2\"} 0\n"), std::string::npos) << after;
    EXPECT_NE(after.find("pelmora_up{unit=\"4\"} 1\n"), std::string::npos);
    EXPECT_NE(after.find("pelmora_last_cycle_timestamp_seconds{unit=\"4\"} 1741525507\n"), std::string::npos);
    EXPECT_EQ(live.units(), (std::vector<int>{2, 4}));
}

TEST(LiveView, AnAlarmKeepsTheTimeItWasFirstSeenUntilItClears) {
    LiveState live;
    LiveView view(live);
    const auto now = std::chrono::steady_clock::now();
    const auto w0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'741'525'507));
    const int unit = 1;
    // The steady time is the same for every cycle and only the wall clock moves, so a "since" that
    // follows the second passed in can come from the wall time alone. The view's own thread is not
    // started: refresh() digests each change of the flag in turn.
    auto cycle = [&](bool overload, int second) {
        test::complete_cycle(live, unit, document(overload, 18.200000762939453), {}, now,
                             w0 + std::chrono::seconds(second));
        view.refresh();
        return parsed(view.view(unit));
    };

    EXPECT_EQ(cycle(false, 0)["alarms"].size(), 0u);
    const Json::Value raised = cycle(true, 1);
    ASSERT_EQ(raised["alarms"].size(), 1u);
    EXPECT_EQ(raised["alarms"][0]["name"].asString(), "整机告警位-过载");
    EXPECT_EQ(raised["alarms"][0]["ascii"].asString(), "alarm.overload") << "the page's switch shows it";
    EXPECT_EQ(raised["alarms"][0]["since"].asString(), iso_time_text(w0 + 1s));
    EXPECT_EQ(cycle(true, 2)["alarms"][0]["since"].asString(), iso_time_text(w0 + 1s)) << "still the first sighting";
    EXPECT_EQ(cycle(false, 3)["alarms"].size(), 0u);
    EXPECT_EQ(cycle(true, 4)["alarms"][0]["since"].asString(), iso_time_text(w0 + 4s)) << "raised again: new";

    const Json::Value last = parsed(view.view(unit));
    // The five calls of cycle(), for seconds 0 to 4, give serial 5, and digesting adds nothing to
    // the count.
    EXPECT_EQ(last["serial"].asUInt64(), 5u);
    EXPECT_EQ(last["update_time"].asString(), "2026-3-9 13:5:7");
    EXPECT_EQ(last["groups"][0]["signals"][0]["text"].asString(), "18.2");
    EXPECT_TRUE(last["groups"][0]["signals"][0]["numeric"].asBool());
    // The last cycle raised the flag, so the exported alarm lines must hold a sample with the
    // value 1.
    EXPECT_NE(view.metric_lines().at(unit)->alarms.find("} 1\n"), std::string::npos);
    // Five cycles a second apart, at most one sample a second: all five are kept.
    EXPECT_EQ(view.series(unit, {"整机数据-输出A相电流"}, 0).at_ms.size(), 5u);
    EXPECT_FALSE(view.view(2)) << "no such unit";
}

// unknown_signal() returns the first name asked for that cannot be plotted, or nullopt when all
// can be. It also returns nullopt when the unit has no digest, so nullopt does not prove that a
// name exists.
TEST(LiveView, TellsNamesItsLatestDigestPlotsNothingOf) {
    LiveState live;
    LiveView view(live);
    const auto now = std::chrono::steady_clock::now();
    const auto w0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'741'525'507));
    const int unit = 1;
    const std::string current = "整机数据-输出A相电流";
    const std::string overload = "整机告警位-过载";
    EXPECT_EQ(view.unknown_signal(unit, {"anything"}), std::nullopt) << "no digest yet: nothing to tell by";

    test::complete_cycle(live, unit, document(false, 18.5), {}, now, w0);
    view.refresh();
    test::complete_cycle(live, unit, document(true, 18.5), {}, now, w0 + 1s);
    view.refresh();
    EXPECT_EQ(view.unknown_signal(unit, {current, overload}), std::nullopt);
    // Two of the three names are unknown, and the one asked for first is reported.
    EXPECT_EQ(view.unknown_signal(unit, {current, "no such signal", "nor this"}), "no such signal");
    EXPECT_EQ(view.unknown_signal(unit, {"更新时间"}), "更新时间") << "a text: nothing to plot";
    EXPECT_EQ(view.unknown_signal(unit, {"AlertArray"}), "AlertArray");
    EXPECT_EQ(view.unknown_signal(2, {"anything"}), std::nullopt) << "no such unit: nothing to tell by";
    // The alarm flag is plotted as the history plots it, 0 then 1.
    const auto extract = view.series(unit, {current, overload}, 0);
    // 18.5 is exact in binary, so the floats can be compared with == and need no tolerance.
    EXPECT_EQ(extract.values.at(current), (std::vector<float>{18.5f, 18.5f}));
    EXPECT_EQ(extract.values.at(overload), (std::vector<float>{0.0f, 1.0f}));

    // A signal the document no longer carries is unknown from the next digest on.
    test::complete_cycle(live, unit, R"({"AlertArray":{},"更新时间":"2026-3-9 13:5:9"})", {}, now, w0 + 2s);
    view.refresh();
    // Both signals are gone now, so the order of the question decides: overload is named here
    // because it is asked for first.
    EXPECT_EQ(view.unknown_signal(unit, {overload, current}), overload);
    EXPECT_EQ(view.unknown_signal(unit, {current}), current);
}

TEST(LiveView, GivesEachNumberItsUnitAndTheDocumentsPartOfTheHeadline) {
    LiveState live;
    LiveView view(live);
    // 30081 bits 7-8 = 2 (逆变供电) and 30083 bit 10 = 1 (电池供电): the inverter runs from the
    // battery. The most loaded output phase gives the load.
    const char* document = R"({"AlertArray":{"整机告警位-过载":false,"整机告警位-市电电压异常":true},)"
                           R"("整机状态位-UPS供电状态":"逆变供电","整机状态位-输入供电模式":"电池供电",)"
                           R"("整机告警位-市电电压异常":"告警","整机数据-输出A相电压":220.1,)"
                           R"("整机数据-输出A相电流":18.2,"整机数据-输出频率":50,"整机数据-电池温度":25.5,)"
                           R"("整机数据-输入A相功率因数":0.97,"整机数据-输出A相有功功率":3.52,)"
                           R"("整机数据-输出A相负载率":35,"整机数据-输出B相负载率":41,"整机数据-输出C相负载率":38,)"
                           R"("整机数据-电池容量率":80,"整机数据-电池后备时间":22})";
    test::complete_cycle(live, 1, document, {}, std::chrono::steady_clock::now(), std::chrono::system_clock::now());
    view.refresh();
    const Json::Value shown = parsed(view.view(1));
    // The load is the largest of 35, 41 and 38. One alarm is counted because just one flag in
    // AlertArray is true; the text under the same name outside the array does not make it two.
    EXPECT_EQ(shown["headline"].asString(), "on battery · load 41 % · battery 80 % · 22 min · 1 alarm")
        << "the link's part comes from /api/status";

    // The groups are flattened by name, so the checks below do not depend on which group a signal
    // is put in.
    std::map<std::string, Json::Value> signals;
    for (const auto& group : shown["groups"])
        for (const auto& signal : group["signals"]) signals[signal["name"].asString()] = signal;
    // The register map's units: phase voltages in V, currents in A, frequencies in Hz,
    // temperatures in °C, the unit's active power (/ 100) in kW, load and charge in %, backup
    // time in min; a power factor is a pure number, a text has none.
    const std::pair<const char*, const char*> units[] = {
        {"整机数据-输出A相电压", "V"},   {"整机数据-输出A相电流", "A"},      {"整机数据-输出频率", "Hz"},
        {"整机数据-电池温度", "°C"},     {"整机数据-输出A相有功功率", "kW"}, {"整机数据-输出B相负载率", "%"},
        {"整机数据-电池容量率", "%"},    {"整机数据-电池后备时间", "min"},   {"整机数据-输入A相功率因数", ""},
        {"整机告警位-市电电压异常", ""}, {"整机状态位-UPS供电状态", ""},
    };
    for (const auto& [name, unit] : units) {
        // This has to come before signals[name]: the map would insert a null value for a missing
        // name, whose unit reads as "" and would pass for the entries that expect no unit.
        ASSERT_EQ(signals.count(name), 1u) << name;
        EXPECT_EQ(signals[name]["unit"].asString(), unit) << name;
    }
    // Each with its ASCII name, for the page's switch: side, phase, quantity.
    EXPECT_EQ(signals["整机数据-输出A相电压"]["ascii"].asString(), "output.l1.voltage");
    EXPECT_EQ(signals["整机状态位-UPS供电状态"]["ascii"].asString(), "status.ups_supply_state");
}

TEST(LiveView, DigestsOnItsOwnThread) {
    LiveState live;
    LiveView view(live);
    view.start();
    // The view's thread is already running when the cycle arrives, and refresh() is not called, so
    // a digest can come from that thread alone.
    test::complete_cycle(live, 1, document(true, 1.5), {}, std::chrono::steady_clock::now(),
                         std::chrono::system_clock::now());
    const auto deadline = std::chrono::steady_clock::now() + 30s;  // bounds a hang only
    while (!view.view(1) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // What was digested must stay readable after the thread has stopped. If the wait above ran
    // out, the ASSERT fails before the null text is used.
    view.stop();
    ASSERT_TRUE(view.view(1));
    EXPECT_EQ(parsed(view.view(1))["alarms"].size(), 1u);
}

}  // namespace
}  // namespace pelhost
