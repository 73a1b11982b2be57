// What happened, worked out from one document to the next and from the link: the supply as the
// headline names it (30081 bits 7-8 and 30083 bit 10), each alarm raised and cleared with the
// unit's and its modules' same alarm once, the link lost and back, and the last outage as `show`
// words it. The live state keeps the events and tells them as they happen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/live/live_state.h"
#include "host/live/unit_events.h"
#include "host/view/alarm_groups.h"
#include "tests/host/web/live_cycle.h"
#include "tests/support/strict_json_text.h"

namespace pelhost {
namespace {

using namespace std::chrono_literals;
using test::parse_strict;

// The unit's and module 1's mains voltage alarm: discrete input 10093 (or 30088 bit 6) and
// 30115 bit 6; the bypass beyond protection: 10095 (30085 bit 4) and 30116 bit 4.
constexpr const char* kUnitMains = "整机告警位-市电电压异常";
constexpr const char* kModuleMains = "模块1-整流模块市电电压异常";
constexpr const char* kModule2Mains = "模块2-整流模块市电电压异常";
constexpr const char* kUnitBypass = "整机告警位-旁路超保护";
constexpr const char* kModuleBypass = "模块1-逆变模块旁路超保护";
constexpr const char* kModuleFan = "模块1-整流模块风扇故障";  // 30114 bit 6, no unit alarm of that name

// A document: 30081 bits 7-8 as `path`, 30083 bit 10 as `mode`, the charge (30036), the
// alarms raised.
Json::Value document(const char* path, const char* mode, int charge, const std::vector<std::string>& raised) {
    std::string alarms = R"("整机告警位-过载":false)";
    for (const std::string& name : raised) alarms += ",\"" + name + "\":true";
    return parse_strict(std::string(R"({"整机状态位-UPS供电状态":")") + path + R"(","整机状态位-输入供电模式":")" +
                        mode + R"(","整机数据-电池容量率":)" + std::to_string(charge) + R"(,"AlertArray":{)" + alarms +
                        "}}");
}

const char* const kInverter = "逆变供电";
const char* const kBypass = "旁路供电";
const char* const kNone = "均不供电";
const char* const kMains = "输入供电";
const char* const kBattery = "电池供电";

std::vector<std::string> texts(const std::vector<UnitEvent>& events) {
    std::vector<std::string> out;
    for (const UnitEvent& event : events) out.push_back(event_text(event));
    return out;
}

TEST(Events, FromOneDocumentToTheNext) {
    struct Case {
        const char* what;
        Json::Value before;
        Json::Value after;
        std::vector<std::string> events;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing changed",
         document(kInverter, kMains, 100, {}), document(kInverter, kMains, 100, {}), {}},
        {"the mains fails: the unit's and module 1's same alarms are one each",
         document(kInverter, kMains, 100, {}),
         document(kInverter, kBattery, 99, {kUnitMains, kModuleMains, kUnitBypass, kModuleBypass}),
         {"on battery",
          "alarm raised: 整机告警位-市电电压异常 (unit, module 1)",
          "alarm raised: 整机告警位-旁路超保护 (unit, module 1)"}},
        {"the mains returns",
         document(kInverter, kBattery, 71, {kUnitMains, kModuleMains}), document(kInverter, kMains, 71, {}),
         {"on mains", "alarm cleared: 整机告警位-市电电压异常 (unit, module 1)"}},
        {"a module joins an alarm already raised: no news",
         document(kInverter, kBattery, 90, {kUnitMains}), document(kInverter, kBattery, 90, {kUnitMains, kModuleMains}), {}},
        {"the unit's source goes, a module's stays: still raised",
         document(kInverter, kBattery, 90, {kUnitMains, kModuleMains}), document(kInverter, kBattery, 90, {kModuleMains}), {}},
        {"a module's own alarm, and two modules' same one",
         document(kInverter, kMains, 100, {}), document(kInverter, kMains, 100, {kModuleFan, kModuleMains, kModule2Mains}),
         {"alarm raised: 模块1-整流模块市电电压异常 (module 1, module 2)",
          "alarm raised: 模块1-整流模块风扇故障"}},
        {"to bypass", document(kInverter, kMains, 100, {}), document(kBypass, kMains, 100, {}), {"on bypass"}},
        {"off",       document(kBypass, kMains, 100, {}),   document(kNone, kMains, 100, {}),   {"off"}},
        {"a status that says nothing changes nothing",
         document(kInverter, kMains, 100, {}), document("无效值", kMains, 100, {}), {}},
    };
    // clang-format on
    const auto at = std::chrono::system_clock::now();
    for (const Case& c : cases) {
        const EventFacts before = facts_of(c.before);
        EventFacts after = facts_of(c.after);
        const std::vector<UnitEvent> events = events_between(before, after, 3, at);
        EXPECT_EQ(texts(events), c.events) << c.what;
        for (const UnitEvent& event : events) {
            EXPECT_EQ(event.unit, 3) << c.what;
            EXPECT_EQ(event.at, at) << c.what;
        }
    }
}

TEST(Events, AStatusThatSaysNothingIsSkippedNotForgotten) {
    // On mains, a document whose status reads as nothing known, then on battery: the change is
    // from the mains, with the charge of the document that showed it.
    EventFacts mains = facts_of(document(kInverter, kMains, 100, {}));
    EventFacts unknown = facts_of(document("无效值", kMains, 100, {}));
    EXPECT_TRUE(events_between(mains, unknown, 1, {}).empty());
    EventFacts battery = facts_of(document(kInverter, kBattery, 97, {}));
    const auto events = events_between(unknown, battery, 1, {});
    ASSERT_EQ(texts(events), std::vector<std::string>{"on battery"});
    EXPECT_EQ(events[0].battery_percent, 97.0);
}

TEST(Events, AlarmsOfTheUnitAndItsModulesGroupedWithTheirSources) {
    const auto groups = group_alarms({kModuleMains, kModuleFan, kUnitMains, "AlarmOfNoKnownKind"});
    ASSERT_EQ(groups.size(), 3u);
    // The unit's name leads its group, and the unit comes first among the sources.
    EXPECT_EQ(groups[0].name, kUnitMains);
    EXPECT_EQ(groups[0].sources, (std::vector<std::string>{"unit", "module 1"}));
    EXPECT_EQ(groups[0].signals, (std::vector<std::string>{kUnitMains, kModuleMains}));
    EXPECT_EQ(alarm_group_text(groups[0]), "整机告警位-市电电压异常 (unit, module 1)");
    EXPECT_EQ(alarm_group_text(groups[1]), "模块1-整流模块风扇故障") << "one signal's name says whose it is";
    EXPECT_EQ(alarm_group_text(groups[2]), "AlarmOfNoKnownKind");
}

TEST(Events, TheLinkLostAndBack) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto w0 = std::chrono::system_clock::now();
    LinkState link(t0);
    link.answered(t0 + 1s);
    link.cycle_completed(t0 + 1s);
    EXPECT_FALSE(link_event(false, link.read(t0 + 2s, w0 + 2s), 1, w0 + 2s)) << "up, as it was";

    link.line_lost("connection closed by the server", t0 + 3s, w0 + 3s);
    const auto lost = link_event(false, link.read(t0 + 5s, w0 + 5s), 1, w0 + 5s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(event_text(*lost), "link lost: connection closed by the server");
    EXPECT_EQ(lost->at, w0 + 3s) << "when the loss began";
    EXPECT_FALSE(link_event(true, link.read(t0 + 6s, w0 + 6s), 1, w0 + 6s)) << "still lost";

    link.answered(t0 + 7s);
    const auto back = link_event(true, link.read(t0 + 7s, w0 + 7s), 1, w0 + 7s);
    ASSERT_TRUE(back);
    EXPECT_EQ(event_text(*back), "link back");
    EXPECT_EQ(back->at, w0 + 7s);

    // All the tries of a request unanswered; a line that answers but completes no cycle.
    link.unanswered(t0 + 8s, w0 + 8s);
    EXPECT_EQ(event_text(*link_event(false, link.read(t0 + 9s, w0 + 9s), 1, w0 + 9s)), "link lost: no answer");
    LinkState silent(t0);
    silent.answered(t0 + 1s);
    const auto late = t0 + LinkState::kNoCycleAfter + 1s;
    EXPECT_EQ(event_text(*link_event(false, silent.read(late, w0), 1, w0)), "link lost: no cycle for 60 s");
}

TEST(Events, TheLastOutageWhileItIsRecent) {
    // Times of day in the zone the test runs in, from a local noon.
    std::tm noon{};
    noon.tm_year = 2026 - 1900;
    noon.tm_mon = 11;
    noon.tm_mday = 17;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const auto base = std::chrono::system_clock::from_time_t(std::mktime(&noon));
    const auto event = [&](std::chrono::seconds after, const char* supply, std::optional<double> charge) {
        return UnitEvent{base + after, 1, EventKind::supply, supply, {}, {}, charge};
    };
    const std::vector<UnitEvent> events = {
        event(0s, "on battery", 100.0),
        event(60s, "on mains", 97.8),
        event(3600s, "on battery", 100.0),                                        // 13:00:00
        UnitEvent{base + 3700s, 2, EventKind::supply, "on mains", {}, {}, 50.0},  // another unit's
        event(3600s + 931s, "on mains", 71.0),                                    // 13:15:31
    };
    const auto outage = last_outage(events, 1);
    ASSERT_TRUE(outage);
    EXPECT_EQ(outage_text(outage, base + 2h), "last outage 13:00:00–13:15:31, 15 min 31 s, battery 100 → 71 %");
    EXPECT_EQ(outage_text(outage, base + 3600s + 931s + kRecentOutage + 1s), std::nullopt) << "a day after its end";
    // The next day, the date says which.
    EXPECT_EQ(outage_text(outage, base + 20h),
              "last outage 2026-12-17 13:00:00–13:15:31, 15 min 31 s, battery 100 → 71 %");

    const auto ongoing = last_outage({events[0], events[1], events[2]}, 1);
    EXPECT_EQ(outage_text(ongoing, base + 3600s + 3723s), "on battery since 13:00:00, 1 h 2 min 3 s");
    EXPECT_EQ(last_outage(events, 2), std::nullopt) << "unit 2 was never on battery";
}

class Told : public EventListener {
public:
    void happened(const UnitEvent& event) override { lines.push_back(event_text(event)); }
    std::vector<std::string> lines;
};

TEST(Events, TheLiveStateKeepsAndTellsThem) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto w0 = std::chrono::system_clock::now();
    LiveState live({1}, t0);
    Told told;
    live.set_event_listener(&told);
    const auto text = [](const Json::Value& value) { return value.toStyledString(); };
    const LinkCounters counters;
    // A run that starts on battery says nothing of it: there was no document before.
    test::complete_cycle(live, 1, text(document(kInverter, kBattery, 90, {kUnitMains})), counters, t0 + 1s, w0 + 1s);
    EXPECT_TRUE(told.lines.empty());
    test::complete_cycle(live, 1, text(document(kInverter, kMains, 88, {})), counters, t0 + 2s, w0 + 2s);
    live.line_lost("device vanished", t0 + 3s, w0 + 3s);
    test::complete_cycle(live, 1, text(document(kInverter, kMains, 89, {})), counters, t0 + 9s, w0 + 9s);
    const std::vector<std::string> expected = {"on mains", "alarm cleared: 整机告警位-市电电压异常",
                                               "link lost: device vanished", "link back"};
    EXPECT_EQ(told.lines, expected);
    const auto recent = live.recent_events();
    ASSERT_EQ(recent.size(), 4u);
    EXPECT_EQ(event_text(recent.front()), "link back") << "newest first";
    EXPECT_EQ(recent.front().at, w0 + 9s);
    EXPECT_EQ(recent.back().at, w0 + 2s);
    // The outage ended here, but began before this run: not one to show.
    EXPECT_EQ(live.outage(1), std::nullopt);

    // Earlier ones from the history count for the last outage; another unit's are left out.
    LiveState again({1}, t0);
    again.add_earlier_events({UnitEvent{w0, 1, EventKind::supply, "on battery", {}, {}, 100.0},
                              UnitEvent{w0 + 60s, 1, EventKind::supply, "on mains", {}, {}, 97.0},
                              UnitEvent{w0 + 61s, 5, EventKind::supply, "on battery", {}, {}, 50.0}});
    ASSERT_TRUE(again.outage(1));
    EXPECT_EQ(again.outage(1)->battery_to, 97.0);
    EXPECT_EQ(again.recent_events().size(), 2u);
    EXPECT_EQ(again.units(), std::vector<int>{1});

    // No more than the page shows are kept.
    for (int i = 0; i < 60; ++i) {
        const bool battery = i % 2 == 0;
        test::complete_cycle(live, 1, text(document(kInverter, battery ? kBattery : kMains, 80, {})), counters,
                             t0 + 10s + i * 1s, w0 + 10s + i * 1s);
    }
    EXPECT_EQ(live.recent_events().size(), LiveState::kRecentEvents);
    live.set_event_listener(nullptr);
}

}  // namespace
}  // namespace pelhost
