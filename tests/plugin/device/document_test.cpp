// The document a controller gets over I/O control after a cycle polled off the wire.
#include <json/reader.h>
#include <json/writer.h>

#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/record/blocks.h"
#include "plugin/signals/render.h"
#include "tests/support/device_harness.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/render_by_name.h"

using test::Bytes;
using test::Harness;

namespace {

Json::Value document_after_cycle(Harness& h, const std::vector<uint8_t>& status, const std::vector<uint8_t>& alarms,
                                 const std::vector<std::vector<uint16_t>>& registers) {
    const test::QuietStdout quiet;
    h.device.RefreshStatus();
    h.feed(test::bits_answer(status));
    h.feed(test::bits_answer(alarms));
    for (const auto& block : registers) h.feed(test::registers_answer(block));
    const std::string text = h.document_text();
    Json::Value doc;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, doc));
    return doc;
}

TEST(Document, ValuesWorkedOutFromTheRegisterMap) {
    Harness h;
    std::vector<uint8_t> status(31, 0), alarms(33, 0);
    status[7] = 1;  // 10007: "逆变主机(ECO状态)" keeps the input's text
    alarms[0] = 1;  // 10064, later replaced by 30087 bit 15 (clear)
    alarms[2] = 1;  // 10066 has no register twin
    std::vector<uint16_t> unit(40, 0), module(21, 0);
    unit[0] = 2201;         // 30000 / 10
    unit[7] = 98;           // 30007 / 100
    unit[20] = 40;          // 30020, no divisor
    module[2] = 2200;       // 30101 / 10
    module[17] = 1u << 15;  // 30116 bit 15
    const Json::Value doc = document_after_cycle(
        h, status, alarms, {unit, std::vector<uint16_t>(8), {4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0}, {0}, module});

    EXPECT_EQ(doc["整机数据-输入A相电压"].asDouble(), static_cast<double>(2201.0f / 10.0f));
    EXPECT_EQ(doc["整机数据-输入A相电压"].asDouble(), 220.100006103515625);
    EXPECT_EQ(doc["整机数据-输入A相功率因数"].asDouble(), 0.980000019073486328125);
    EXPECT_EQ(doc["整机数据-输出A相负载率"].asDouble(), 40.0);
    EXPECT_EQ(doc["整机状态位-逆变主机(ECO状态)"].asString(), "在位");
    EXPECT_EQ(doc["整机告警位-整流器故障"].asString(), "正常");
    EXPECT_FALSE(doc["AlertArray"]["整机告警位-整流器故障"].asBool());
    EXPECT_EQ(doc["整机告警位-辅助电源故障"].asString(), "告警");
    EXPECT_TRUE(doc["AlertArray"]["整机告警位-辅助电源故障"].asBool());
    EXPECT_EQ(doc["模块1-逆变A相电压"].asDouble(), 220.0);
    EXPECT_EQ(doc["更新时间"].asString(), "2026-3-9 14:5:7");
    EXPECT_EQ(doc.size(), 258u);
    EXPECT_EQ(doc["AlertArray"].size(), 109u);
}

TEST(Document, CacheLoadCountsAsAClosedCycle) {
    Harness h;
    Bytes record(235, 0);
    record[68] = 0x99;  // 30000 = 0x0899 = 2201
    record[69] = 0x08;
    const test::QuietStdout quiet;
    EXPECT_EQ(h.document_text(), "null\n");
    h.device.LoadFromCache(record.data(), 235);
    const std::string text = h.document_text();
    // The writer escapes every non-ASCII character; the number keeps 17 significant digits.
    EXPECT_NE(text.find("\"\\u6574\\u673a\\u6570\\u636e-\\u8f93\\u5165A\\u76f8\\u7535\\u538b\":220.10000610351562"),
              std::string::npos)
        << text.substr(0, 300);
}

// One cycle whose values follow `n`: input A voltage 220.0 + n, alarm 10066 set for odd n, the
// module's A voltage 230.0 + n.
void close_cycle(Harness& h, int n) {
    std::vector<uint8_t> status(31, 0), alarms(33, 0);
    alarms[2] = static_cast<uint8_t>(n % 2);
    std::vector<uint16_t> unit(40, 0), module(21, 0);
    unit[0] = static_cast<uint16_t>(2200 + 10 * n);
    module[2] = static_cast<uint16_t>(2300 + 10 * n);
    h.device.RefreshStatus();
    h.feed(test::bits_answer(status));
    h.feed(test::bits_answer(alarms));
    for (const auto& block : std::vector<std::vector<uint16_t>>{
             unit, std::vector<uint16_t>(8), {4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0}, {0}, module})
        h.feed(test::registers_answer(block));
}

Json::Value* hand_out(Harness& h) {
    Json::Value* document = nullptr;
    int out_len = 0;
    EXPECT_EQ(h.io(803, nullptr, 0, &document, sizeof(document), out_len), 0);
    return document;
}

// The text a pristine document of the device's last record gets from jsoncpp's own writer.
std::string expected_text(Harness& h) {
    const Pelmora_Data_t& record = h.device.record();
    Json::Value doc;
    pelmora::signals::render_unit_signals(record, doc);
    pelmora::signals::render_module_group(reinterpret_cast<const char*>(record.module_data_1), "", "1", doc);
    pelmora::signals::render_update_time(record, doc);
    return Json::FastWriter().write(doc);
}

// Renders after the first go straight to the members it found: every text is still the one
// a document rendered afresh gets, as values and alarms change from cycle to cycle.
TEST(Document, EveryRenderGivesTheWritersText) {
    Harness h;
    const test::QuietStdout quiet;
    for (int n = 0; n < 6; ++n) {
        test::fake_now() += boost::posix_time::seconds(1);
        close_cycle(h, n % 4);
        const std::string text = h.document_text();
        EXPECT_EQ(text, expected_text(h)) << "cycle " << n;
        Json::Value doc;
        ASSERT_TRUE(Json::Reader().parse(text, doc));
        EXPECT_EQ(doc["整机数据-输入A相电压"].asDouble(), 220.0 + n % 4);
        EXPECT_EQ(doc["模块1-逆变A相电压"].asDouble(), 230.0 + n % 4);
        EXPECT_EQ(doc["AlertArray"]["整机告警位-辅助电源故障"].asBool(), n % 2 == 1);
    }
}

// After the first render only rows whose bytes changed are rendered, and only their values
// written into the kept text. Records that differ from the last in no block, one, a few or all
// (each block by one byte or wholly), at times whose texts grow and shrink: every text is
// FastWriter's of a document rendered afresh from the record.
TEST(Document, RendersWhatChangedGiveTheWritersText) {
    Harness h;
    const test::QuietStdout quiet;
    const boost::posix_time::ptime start = test::fake_now();
    std::mt19937 random(20261216);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // The record's blocks by their offsets: the device id, the polled blocks, the time stamp.
    std::vector<std::pair<std::size_t, std::size_t>> blocks = {{0, 4}};
    for (const pelmora::Block& block : pelmora::kPolledBlocks) blocks.emplace_back(block.record_offset, block.bytes());
    Bytes record(235);
    for (auto& byte : record) byte = static_cast<uint8_t>(random());
    for (int round = 0; round < 120; ++round) {
        const std::size_t changed = round % 4 == 0   ? 0
                                    : round % 4 == 1 ? 1
                                    : round % 4 == 2 ? 2 + below(3)
                                                     : blocks.size();
        for (std::size_t i = 0; i < changed; ++i) {
            const auto& block = blocks[changed == blocks.size() ? i : below(blocks.size())];
            if (random() % 2 == 0) {
                record[block.first + below(block.second)] ^= static_cast<uint8_t>(1 + below(255));
            } else {
                for (std::size_t b = 0; b < block.second; ++b)
                    // Bits and small numbers too: the tables' texts and the alarm flags change.
                    record[block.first + b] = static_cast<uint8_t>(random() % 3 == 0 ? random() % 4 : random());
            }
        }
        // Same second, a second on, or a jump that changes the time text's length.
        test::fake_now() += boost::posix_time::seconds(round % 3 == 0 ? 0 : round % 3 == 1 ? 1 : below(200000));
        ASSERT_TRUE(h.device.LoadFromCache(record.data(), 235));
        ASSERT_EQ(h.document_text(), expected_text(h)) << "round " << round << ", " << changed << " blocks changed";
    }
    test::fake_now() = start;
}

// The controller may reshape the document it got through 803: members removed, added, or the
// whole document replaced. The next render finds its members again and the text follows
// the document as it now is.
TEST(Document, RendersAfterTheControllerReshapedIt) {
    Harness h;
    const test::QuietStdout quiet;
    close_cycle(h, 0);
    h.document_text();

    Json::Value* doc = hand_out(h);
    doc->removeMember("整机数据-输入A相电压");
    doc->removeMember("AlertArray");
    (*doc)["controller note"] = "kept";
    (*doc)["empty"] = Json::Value(Json::objectValue);
    const std::string unrendered = h.document_text();
    EXPECT_EQ(unrendered, Json::FastWriter().write(*doc));

    test::fake_now() += boost::posix_time::seconds(1);
    close_cycle(h, 1);
    const std::string text = h.document_text();
    EXPECT_EQ(text, Json::FastWriter().write(*doc));
    EXPECT_EQ((*doc)["整机数据-输入A相电压"].asDouble(), 221.0);
    EXPECT_TRUE((*doc)["AlertArray"]["整机告警位-辅助电源故障"].asBool());
    EXPECT_NE(text.find("\"controller note\":\"kept\""), std::string::npos);
    EXPECT_NE(text.find("\"empty\":{}"), std::string::npos);

    // Replaced whole, then back to the render's own members alone.
    doc = hand_out(h);
    *doc = Json::Value();
    test::fake_now() += boost::posix_time::seconds(1);
    close_cycle(h, 2);
    EXPECT_EQ(h.document_text(), expected_text(h));
    test::fake_now() += boost::posix_time::seconds(1);
    close_cycle(h, 3);
    EXPECT_EQ(h.document_text(), expected_text(h));
}

// "更新时间" as the document writes a local time: no leading zeros.
std::string stamp_text(const boost::posix_time::ptime& time) {
    const auto date = time.date();
    const auto clock = time.time_of_day();
    return std::to_string(static_cast<int>(date.year())) + "-" + std::to_string(static_cast<int>(date.month())) + "-" +
           std::to_string(static_cast<int>(date.day())) + " " + std::to_string(clock.hours()) + ":" +
           std::to_string(clock.minutes()) + ":" + std::to_string(clock.seconds());
}

// The 801 text, asked for first (it may render a new cycle into `doc`), then the writer's.
void expect_text_of_document(Harness& h, const Json::Value& doc) {
    const std::string text = h.document_text();
    EXPECT_EQ(text, Json::FastWriter().write(doc));
}

// The controller keeps the address 803 gave it and edits the document whenever it likes,
// without asking again: every 801 is the writer's text of the document as it stands, and no
// render writes through a member the controller removed.
TEST(HandedOutDocument, KeptAddressEditedWithoutAskingAgain) {
    Harness h;
    const test::QuietStdout quiet;
    close_cycle(h, 0);
    Json::Value* doc = hand_out(h);
    test::fake_now() += boost::posix_time::seconds(1);
    close_cycle(h, 1);
    expect_text_of_document(h, *doc);

    // Added between two 801s with no new cycle.
    (*doc)["controller note"] = "added";
    expect_text_of_document(h, *doc);

    // The render's own members removed, AlertArray among them, and the freed memory taken
    // by members of the controller's before the next cycle renders.
    for (const char* name : {"AlertArray", "整机数据-输入A相电压", "模块1-逆变A相电压", "更新时间"})
        doc->removeMember(name);
    for (int i = 0; i < 64; ++i) (*doc)["filler " + std::to_string(i)] = std::string(48, 'x');
    test::fake_now() += boost::posix_time::seconds(1);
    close_cycle(h, 3);
    expect_text_of_document(h, *doc);
    EXPECT_EQ((*doc)["整机数据-输入A相电压"].asDouble(), 223.0);
    EXPECT_EQ((*doc)["模块1-逆变A相电压"].asDouble(), 233.0);
    EXPECT_TRUE((*doc)["AlertArray"]["整机告警位-辅助电源故障"].asBool());
    EXPECT_EQ((*doc)["更新时间"].asString(), stamp_text(test::fake_now()));

    // Kinds changed in place; a cache load and a polled cycle each write over them.
    (*doc)["整机数据-输入A相电压"] = Json::Value(Json::arrayValue);
    (*doc)["整机数据-输入A相电压"].append(1);
    (*doc)["AlertArray"]["整机告警位-辅助电源故障"] = "set by hand";
    (*doc)["整机告警位-辅助电源故障"] = Json::Value(Json::objectValue);
    expect_text_of_document(h, *doc);
    Bytes record(235, 0);
    record[68] = 0x99;  // 30000 = 0x0899 = 2201
    record[69] = 0x08;
    ASSERT_TRUE(h.device.LoadFromCache(record.data(), 235));
    expect_text_of_document(h, *doc);
    EXPECT_EQ((*doc)["整机数据-输入A相电压"].asDouble(), 220.100006103515625);
    EXPECT_FALSE((*doc)["AlertArray"]["整机告警位-辅助电源故障"].asBool());
    EXPECT_EQ((*doc)["整机告警位-辅助电源故障"].asString(), "正常");
    EXPECT_EQ((*doc)["controller note"].asString(), "added");
    test::fake_now() += boost::posix_time::seconds(1);
    close_cycle(h, 1);
    doc->removeMember("filler 3");
    expect_text_of_document(h, *doc);
    EXPECT_EQ((*doc)["整机数据-输入A相电压"].asDouble(), 221.0);
}

// Each way a kept address is proven or given up once the document is handed out: the
// controller edits the document between two cycles, and the next cycle is rendered by 803
// (which proves each member it writes as it comes) or by 801 (which walks the document first,
// as does an 801 with no new cycle).
// Every text is the writer's of the document as it stands, and the cycle's values are in it
// whether the members the render wrote were still where they were or not.
TEST(HandedOutDocument, KeptAddressesProvenOrGivenUp) {
    static const char* const kVoltage = "整机数据-输入A相电压";
    static const char* const kAlarm = "整机告警位-辅助电源故障";
    struct Case {
        const char* what;
        void (*edit)(Json::Value& doc);
    };
    const Case cases[] = {
        {"nothing changed", [](Json::Value&) {}},
        {"a member removed", [](Json::Value& doc) { doc.removeMember(kVoltage); }},
        {"a member removed and one of its name added",
         [](Json::Value& doc) {
             doc.removeMember(kVoltage);
             doc[kVoltage] = "the controller's";
         }},
        {"a member removed and another added in its place",
         [](Json::Value& doc) {
             doc.removeMember(kVoltage);
             // Next to it in key order, and likely where its member was.
             doc["整机数据-输入A相电厌"] = "the controller's";
         }},
        {"one added before it",
         [](Json::Value& doc) {
             // Sorts right before the voltage's key, and before every key.
             doc["整机数据-输入A相电"] = 1;
             doc[" first"] = Json::Value(Json::objectValue);
         }},
        {"one added to AlertArray", [](Json::Value& doc) { doc["AlertArray"]["\\"] = false; }},
        {"AlertArray replaced", [](Json::Value& doc) { doc["AlertArray"] = Json::Value(doc["AlertArray"]); }},
        {"AlertArray removed", [](Json::Value& doc) { doc.removeMember("AlertArray"); }},
        {"the whole document swapped", [](Json::Value& doc) { doc = Json::Value(doc); }},
        {"the whole document swapped for another",
         [](Json::Value& doc) {
             Json::Value other(Json::objectValue);
             other["controller"] = "only";
             doc = other;
         }},
        {"a value changed in place", [](Json::Value& doc) { doc[kAlarm] = Json::Value(Json::arrayValue); }},
    };
    for (const Case& c : cases) {
        for (const bool by_803 : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (by_803 ? ", rendered by 803" : ", rendered by 801"));
            Harness h;
            const test::QuietStdout quiet;
            close_cycle(h, 0);
            Json::Value* doc = hand_out(h);
            // Once before the edit, so that the device has a text of the document to reuse.
            test::fake_now() += boost::posix_time::seconds(1);
            close_cycle(h, 2);
            expect_text_of_document(h, *doc);

            c.edit(*doc);
            // No new cycle: the document as the controller left it. (Not asked for before 803,
            // whose render then meets the edit first.)
            if (!by_803) expect_text_of_document(h, *doc);
            const Json::Value edited = *doc;
            test::fake_now() += boost::posix_time::seconds(1);
            close_cycle(h, 3);  // the voltage, the module's voltage, the alarm and the time change
            if (by_803) {
                EXPECT_EQ(hand_out(h), doc);
            }
            expect_text_of_document(h, *doc);
            EXPECT_EQ((*doc)[kVoltage].asDouble(), 223.0);
            EXPECT_EQ((*doc)["模块1-逆变A相电压"].asDouble(), 233.0);
            EXPECT_EQ((*doc)[kAlarm].asString(), "告警");
            EXPECT_TRUE((*doc)["AlertArray"][kAlarm].asBool());
            EXPECT_EQ((*doc)["更新时间"].asString(), stamp_text(test::fake_now()));
            // What the controller added stays.
            for (const std::string& name : edited.getMemberNames()) {
                if (name != kVoltage && name != kAlarm && name != "AlertArray" && name != "更新时间") {
                    EXPECT_TRUE(doc->isMember(name)) << name;
                }
            }

            // And on: a cycle that changes nothing but the time, then one that changes back.
            for (const int n : {3, 2}) {
                test::fake_now() += boost::posix_time::seconds(1);
                close_cycle(h, n);
                if (by_803) hand_out(h);
                expect_text_of_document(h, *doc);
                EXPECT_EQ((*doc)[kVoltage].asDouble(), 220.0 + n);
            }
            (*doc)[kVoltage] = 7;  // in place, with no new cycle
            expect_text_of_document(h, *doc);
        }
    }
}

// A document, or its AlertArray, replaced by something that holds no members: the 801 before
// the next cycle shows it as it is, and the next render starts that part afresh and renders
// whole, with one line said; 801 and 803 go on answering.
TEST(HandedOutDocument, ReplacedByNoObjectIsRenderedWhole) {
    struct Case {
        const char* what;
        bool whole;  // the document itself, else its AlertArray
        Json::Value value;
    };
    const Case cases[] = {
        {"document 5", true, Json::Value(5)},         {"document []", true, Json::Value(Json::arrayValue)},
        {"document text", true, Json::Value("text")}, {"AlertArray text", false, Json::Value("text")},
        {"AlertArray 7", false, Json::Value(7)},      {"AlertArray []", false, Json::Value(Json::arrayValue)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        testing::internal::CaptureStdout();
        close_cycle(h, 0);
        Json::Value* doc = hand_out(h);
        (c.whole ? *doc : (*doc)["AlertArray"]) = c.value;
        EXPECT_EQ(h.document_text(), Json::FastWriter().write(*doc));
        test::fake_now() += boost::posix_time::seconds(1);
        close_cycle(h, 1);
        const std::string text = h.document_text();
        const std::string log = testing::internal::GetCapturedStdout();
        // Nothing of the cycle before is left in it: it is what a pristine document gets.
        EXPECT_EQ(text, expected_text(h));
        EXPECT_EQ(text, Json::FastWriter().write(*doc));
        const std::string said = c.whole
                                     ? "Pelmora: the signal document is no JSON object; rendered anew\n"
                                     : "Pelmora: the signal document's AlertArray is no JSON object; rendered anew\n";
        EXPECT_EQ(log.find(said), log.rfind(said)) << log;
        EXPECT_NE(log.find(said), std::string::npos) << log;
        EXPECT_EQ(hand_out(h), doc);
    }
}

// Devices share what they learn of the document's shape: a device whose document the
// controller reshaped writes its own text, and the others keep writing theirs.
TEST(Document, DevicesWithDocumentsOfTheirOwn) {
    Harness plain(1), reshaped(2), late(3);
    const test::QuietStdout quiet;
    Json::Value* doc = hand_out(reshaped);  // null yet: the controller fills it first
    (*doc)["AlertArray"]["controller"] = Json::Value(Json::objectValue);
    for (int n = 0; n < 3; ++n) {
        test::fake_now() += boost::posix_time::seconds(1);
        for (Harness* h : {&reshaped, &plain, &late}) close_cycle(*h, n);
        const std::string text = reshaped.document_text();  // renders before the document is read
        EXPECT_EQ(text, Json::FastWriter().write(*doc));
        EXPECT_NE(text.find("{\"controller\":{},"), std::string::npos);
        EXPECT_EQ(plain.document_text(), expected_text(plain));
        EXPECT_EQ(late.document_text(), expected_text(late));
    }
}

// Devices on threads of their own render at once and meet only in the shape they share:
// ThreadSanitizer sees it if that meeting is unguarded.
TEST(Concurrency, DevicesRenderingAtOnce) {
    const test::QuietStdout quiet;
    std::vector<std::string> texts(4);
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < texts.size(); ++i)
            threads.emplace_back([&texts, i] {
                Harness h(static_cast<unsigned int>(i + 1));
                close_cycle(h, 1);
                texts[i] = h.document_text();
                EXPECT_EQ(texts[i], expected_text(h));
            });
        for (std::thread& t : threads) t.join();
    }
}

}  // namespace
