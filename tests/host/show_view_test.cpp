// The terminal's view of a document: values with their units, the table's columns measured
// in terminal columns (two for a CJK character), alarm rows marked, the unit's top lines with
// the headline and a lost link as the first alarm, and the --watch screen that never grows
// past the terminal. Expected values come from the register map (docs/signals.md).
#include "host/view/show_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/run/output_worker.h"
#include "host/view/signal_table.h"
#include "tests/support/strict_json_text.h"

namespace pelhost {
namespace {

using test::parse_strict;

// A register divided in single precision and widened, as the plug-in renders it.
double rendered(int raw, float divisor) { return static_cast<double>(static_cast<float>(raw) / divisor); }

TEST(ShowTable, NumbersCarryTheirUnitTextsAndPureNumbersNone) {
    struct Case {
        const char* name;
        Json::Value value;
        const char* shown;
    };
    // clang-format off
    const Case cases[] = {
        {"整机数据-输入A相电压",         rendered(2200, 10.0f),   "220 V"},  // 30000, / 10
        {"整机数据-输出A相电流",         rendered(182, 10.0f),    "18.2 A"}, // 30014, / 10
        {"整机数据-旁路频率",            rendered(500, 10.0f),    "50 Hz"},  // 30029, / 10
        {"整机数据-输出A相有功功率",     rendered(360, 100.0f),   "3.6 kW"}, // 30017, / 100
        {"并机数据-并机输出A相总视在功率", rendered(12345, 1000.0f), "12.345 kVA"}, // 30062, / 1000
        {"整机数据-输出A相负载率",       Json::Value(40),         "40 %"},   // 30020
        {"整机数据-电池容量率",          Json::Value(100),        "100 %"},  // 30036
        {"整机数据-电池后备时间",        Json::Value(45),         "45 min"}, // 30037
        {"#1电池温度",                   Json::Value(-5),         "-5 °C"},  // signed
        {"整机数据-输入A相功率因数",     rendered(99, 100.0f),    "0.99"},   // 30007, / 100: no unit
        {"整机数据-输入A相负载峰值比",   rendered(141, 100.0f),   "1.41"},   // no unit
        {"并机数据-并机上电总台数",      Json::Value(2),          "2"},      // a count
        {"整机状态数据-运行状态",        Json::Value("市电状态"), "市电状态"},
        {"模块1-逆变模块熔丝断",         Json::Value("告警"),     "告警"},
        {"整机数据-输入B相电压",         Json::Value("无效"),     "无效"},   // a text under a quantity's name
    };
    // clang-format on
    Json::Value document(Json::objectValue);
    for (const Case& c : cases) document[c.name] = c.value;
    std::map<std::string, std::string> shown;
    for (const SignalGroup& group : view_of(document).groups)
        for (const SignalRow& row : group.rows) shown[group.prefix + row.name] = shown_value(row);
    for (const Case& c : cases) EXPECT_EQ(shown[c.name], c.shown) << c.name;
}

TEST(ShowTable, ColumnsAreMeasuredInTerminalColumnsAndAlarmRowsStandOut) {
    SignalView view;
    view.active_alarms = {"模块1-逆变模块逆变器故障"};
    view.groups.push_back({"",
                           "Whole unit",
                           {{"旁路A相电压", "220", 220.0},
                            {"旁路频率", "50", 50.0},
                            {"输入A相功率因数", "0.99", 0.99},
                            {"运行状态", "市电状态", std::nullopt}}});
    view.groups.push_back({"", "Module 1", {{"逆变器故障", "告警", std::nullopt}, {"桥臂直通", "正常", std::nullopt}}});
    const std::map<std::string, std::string> previous = {{"Module 1/逆变器故障", "正常"},
                                                         {"Whole unit/旁路频率", "50"}};

    // Whole unit: names up to 15 columns (输入A相功率因数: seven wide characters and an A),
    // values up to 8 (市电状态): a cell of 2 + 15 + 2 + 1 + 8 = 28 columns, two in 60, filled
    // down the columns. Module 1: names of 10, values of 4, cells of 19: three in 60, one line.
    const std::string plain =
        "Active alarms\n"
        "  模块1-逆变模块逆变器故障\n"
        "\n"
        "Whole unit\n"
        "  旁路A相电压       220 V     输入A相功率因数   0.99\n"
        "  旁路频率          50 Hz     运行状态          市电状态\n"
        "\n"
        "Module 1\n"
        "! 逆变器故障  *告警  桥臂直通     正常\n";
    EXPECT_EQ(render_view(view, {60, false}, &previous), plain);

    // One signal a line when the output is no terminal; nothing marked without a previous cycle.
    const std::string lines = render_view(view, {0, false}, nullptr);
    EXPECT_EQ(lines.substr(lines.find("Module 1")),
              "Module 1\n"
              "! 逆变器故障   告警\n"
              "  桥臂直通     正常\n");

    // On a terminal the alarms are set in bold red, and nothing else changes.
    const std::string styled = render_view(view, {60, true}, &previous);
    EXPECT_NE(styled.find("  \x1b[1;31m模块1-逆变模块逆变器故障\x1b[0m\n"), std::string::npos) << styled;
    EXPECT_NE(styled.find("! 逆变器故障  *\x1b[1;31m告警\x1b[0m  桥臂直通"), std::string::npos) << styled;
    std::string unstyled = styled;
    for (const char* escape : {"\x1b[1;31m", "\x1b[0m"})
        for (auto at = unstyled.find(escape); at != std::string::npos; at = unstyled.find(escape))
            unstyled.erase(at, std::char_traits<char>::length(escape));
    EXPECT_EQ(unstyled, plain);
}

TEST(ShowTable, WidthsCutsAndTimes) {
    struct Width {
        const char* text;
        std::size_t width;
    };
    // clang-format off
    const Width widths[] = {
        {"220 V",                          5},
        {"旁路A相电压",                   11},
        {"25 °C",                          5},  // the degree sign is narrow
        {"\x1b[1;31m告警\x1b[0m",          4},  // styles take no room
        {"",                               0},
    };
    // clang-format on
    for (const Width& w : widths) EXPECT_EQ(display_width(w.text), w.width) << w.text;

    struct Cut {
        const char* line;
        std::size_t columns;
        const char* cut;
    };
    // clang-format off
    const Cut cuts[] = {
        {"旁路A相电压",                       5, "旁路A"},
        {"旁路A相电压",                       6, "旁路A"},                  // 相 would take columns 6 and 7
        {"旁路A相电压",                      11, "旁路A相电压"},
        {"! \x1b[1;31m告警\x1b[0m tail",      4, "! \x1b[1;31m告\x1b[0m"},  // the style is reset
        {"abc",                               0, ""},
    };
    // clang-format on
    for (const Cut& c : cuts) EXPECT_EQ(cut_to_width(c.line, c.columns), c.cut) << c.line << " at " << c.columns;

    struct Time {
        const char* text;
        const char* padded;
    };
    // clang-format off
    const Time times[] = {
        {"2026-3-9 8:5:7",      "2026-03-09 08:05:07"},
        {"2026-12-31 23:59:59", "2026-12-31 23:59:59"},
        {"2026-13-9 8:5:7",     "2026-13-9 8:5:7"},  // no month 13: as it is
        {"2026-3-9 8:5",        "2026-3-9 8:5"},
        {"2026-3-9 8:5:7 UTC",  "2026-3-9 8:5:7 UTC"},
        {"",                    ""},
    };
    // clang-format on
    for (const Time& t : times) EXPECT_EQ(padded_time(t.text), t.padded) << t.text;
}

// The default simulator's state: 30081 bits 7-8 = 2 (逆变供电), 30083 bit 10 = 0 (输入供电), the
// phases' load 40 %, charge 100 %, 45 min; one alarm active.
// Unit 1 as show sees it after a cycle that gave `document`.
ShownUnit shown_unit(const Json::Value& document) {
    ShownUnit unit;
    unit.unit = 1;
    unit.reported = true;
    unit.view = view_of(document);
    unit.headline = headline_of(document);
    unit.status = "/dev/pts/2 unit 1: 10 sent, 10 answered";
    return unit;
}

ShownUnit reported_unit() {
    const Json::Value document = parse_strict(R"({
        "整机状态位-UPS供电状态": "逆变供电", "整机状态位-输入供电模式": "输入供电",
        "整机数据-输出A相负载率": 40, "整机数据-输出B相负载率": 40, "整机数据-输出C相负载率": 40,
        "整机数据-电池容量率": 100, "整机数据-电池后备时间": 45,
        "更新时间": "2026-3-9 8:5:7",
        "AlertArray": {"整机告警位-市电电压异常": true, "整机告警位-过载": false}})");
    return shown_unit(document);
}

// The link's state from the line's events, as the poll loop reports them: lost at once when the
// line goes or a request has had all its tries, back at the next answer, lost again after 60 s
// without a cycle; values read before a loss marked stale, also once the link is back.
TEST(ShowTop, HeadlineTimeLinkAndAlarmsWithTheLostLinkFirst) {
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::now();
    const auto w0 = std::chrono::system_clock::now();
    ShownUnit reported = reported_unit();
    reported.at = t0 + 1s;  // its cycle
    const ShownUnit waiting;
    struct Event {
        enum { answer, cycle, unanswered, line_lost } kind;
        std::chrono::seconds at;
    };
    struct Case {
        const char* label;
        const ShownUnit* unit;
        std::vector<Event> events;
        std::chrono::milliseconds now;
        std::vector<std::string> lines;
    };
    const std::string state = "on mains · load 40 % · battery 100 % · 45 min · ";
    const std::string time = "updated 2026-03-09 08:05:07";
    const std::string stale = "stale: these values were read before the link was lost";
    const std::string link = "link /dev/pts/2 unit 1: 10 sent, 10 answered";
    const std::vector<Event> polled = {{Event::answer, 1s}, {Event::cycle, 1s}};
    auto then = [&](std::vector<Event> more) {
        more.insert(more.begin(), polled.begin(), polled.end());
        return more;
    };
    // clang-format off
    const Case cases[] = {
        {"up", &reported, polled, 59900ms, {state + "1 alarm · link ok", time, link,
                                            "Active alarms", "  整机告警位-市电电压异常"}},
        {"a request unanswered", &reported, then({{Event::unanswered, 4s}}), 13500ms,
         {state + "2 alarms · no answer for 12 s", time, stale, link,
          "Active alarms", "  no answer for 12 s", "  整机告警位-市电电压异常"}},
        {"the line gone", &reported, then({{Event::line_lost, 5s}}), 8000ms,
         {state + "2 alarms · line lost for 3 s: connection closed by the server", time, stale, link,
          "Active alarms", "  line lost for 3 s: connection closed by the server", "  整机告警位-市电电压异常"}},
        {"back, no cycle since", &reported, then({{Event::line_lost, 5s}, {Event::answer, 9s}}), 10000ms,
         {state + "1 alarm · link ok", time, stale, link, "Active alarms", "  整机告警位-市电电压异常"}},
        {"answers, no cycle for a minute", &reported, then({{Event::answer, 50s}}), 61000ms,
         {state + "2 alarms · no cycle for 60 s", time, stale, link,
          "Active alarms", "  no cycle for 60 s", "  整机告警位-市电电压异常"}},
        {"nothing tried to its end yet", &waiting, {}, 1000ms,
         {"unknown · no answer yet", "Active alarms", "  not known yet"}},
        {"never answered", &waiting, {{Event::unanswered, 3s}}, 5000ms,
         {"unknown · 1 alarm · no answer for 5 s", "Active alarms", "  no answer for 5 s"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LinkState link_state(t0);
        for (const Event& e : c.events) {
            switch (e.kind) {
            case Event::answer: link_state.answered(t0 + e.at); break;
            case Event::cycle: link_state.cycle_completed(t0 + e.at); break;
            case Event::unanswered: link_state.unanswered(t0 + e.at, w0 + e.at); break;
            case Event::line_lost: link_state.line_lost("connection closed by the server", t0 + e.at, w0 + e.at); break;
            }
        }
        EXPECT_EQ(unit_top(*c.unit, link_state.read(t0 + c.now, w0 + c.now), false), c.lines);
    }
}

// A mains failure raises the same alarms for the whole unit and for module 1 (30088 bit 6 and
// 30115 bit 6): one line each with both sources, counted once in the headline; the last outage
// goes right under the headline.
TEST(ShowTop, TheSameAlarmOnceWithItsSourcesAndTheLastOutageUnderTheHeadline) {
    const Json::Value document = parse_strict(R"({
        "整机状态位-UPS供电状态": "逆变供电", "整机状态位-输入供电模式": "电池供电",
        "整机数据-电池容量率": 98,
        "AlertArray": {"整机告警位-市电电压异常": true, "整机告警位-过载": false,
                       "模块1-整流模块市电电压异常": true, "模块1-整流模块风扇故障": true}})");
    ShownUnit unit = shown_unit(document);
    const auto t0 = std::chrono::steady_clock::now();
    LinkState link(t0);
    link.answered(t0);
    link.cycle_completed(t0);
    unit.at = t0;
    const std::vector<std::string> expected = {"on battery · battery 98 % · 2 alarms · link ok",
                                               "on battery since 13:00:00, 1 min 5 s",
                                               "updated (no time)",
                                               "link /dev/pts/2 unit 1: 10 sent, 10 answered",
                                               "Active alarms",
                                               "  整机告警位-市电电压异常 (unit, module 1)",
                                               "  模块1-整流模块风扇故障"};
    EXPECT_EQ(unit_top(unit, link.read(t0, {}), false, std::string("on battery since 13:00:00, 1 min 5 s")), expected);
}

TEST(WatchScreen, NeverTallerOrWiderThanTheTerminalAndKeepsTheTopPinned) {
    const ShownUnit unit = reported_unit();
    LinkState lost(std::chrono::steady_clock::now() - std::chrono::seconds(75));
    const std::vector<std::string> top = unit_top(unit, lost.read(std::chrono::steady_clock::now(), {}), true);
    SignalView view;
    for (int g = 1; g <= 3; ++g) {
        SignalGroup group{"", "Module " + std::to_string(g), {}};
        for (int r = 0; r < 40; ++r)
            group.rows.push_back({"逆变A相电压" + std::to_string(r), std::to_string(200 + r), 200.0 + r});
        view.groups.push_back(group);
    }
    // clang-format off
    const ScreenSize sizes[] = {{80, 24}, {40, 10}, {200, 60}, {20, 3}, {80, 2}, {300, 200}};
    // clang-format on
    for (const ScreenSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        const std::vector<std::string> groups = group_lines(view, {size.columns, true}, nullptr);
        const std::vector<std::string> screen = watch_screen(top, groups, size);
        const std::size_t total = top.size() + groups.size();
        ASSERT_LE(screen.size(), size.rows - 1) << "the cursor stays on the screen";
        for (const std::string& line : screen) EXPECT_LE(display_width(line), size.columns) << line;
        const std::size_t kept = total <= size.rows - 1 ? total : size.rows - 2;
        for (std::size_t i = 0; i < kept; ++i) {
            const std::string& line = i < top.size() ? top[i] : groups[i - top.size()];
            EXPECT_EQ(screen[i], cut_to_width(line, size.columns)) << i;
        }
        if (kept < total)
            EXPECT_EQ(screen.back(), cut_to_width("... " + std::to_string(total - kept) + " more lines", size.columns));
        else
            EXPECT_EQ(screen.size(), total);
    }
}

// The output thread tells a sink that asks for it that time passes without cycles.
class QuietSink : public DocumentSink {
public:
    bool take(const CycleReport&) override { return true; }
    std::chrono::milliseconds quiet_tick() const override { return std::chrono::milliseconds(1); }
    bool quiet(std::chrono::steady_clock::time_point) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++calls_;
        woken_.notify_all();
        return true;
    }
    bool wait_for_calls(int calls) {
        std::unique_lock<std::mutex> lock(mutex_);
        return woken_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_ >= calls; });
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    int calls_ = 0;
};

TEST(OutputWorker, WakesASinkThatAsksWhileNoCycleComes) {
    QuietSink sink;
    OutputWorker worker(sink, nullptr, 4);
    worker.start();
    EXPECT_TRUE(sink.wait_for_calls(3));
    worker.finish(false);
}

}  // namespace
}  // namespace pelhost
