// The compact writer must produce exactly what Json::FastWriter produces: the controller
// and its consumers have seen that text for years.
#include "plugin/signals/compact_writer.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "plugin/signals/compact_shape.h"
#include "plugin/signals/render.h"
#include "tests/support/render_by_name.h"

namespace {

std::string fast_writer(const Json::Value& value) { return Json::FastWriter().write(value); }

std::string compact(const Json::Value& value) {
    std::string out = "left over";
    pelmora::signals::write_compact(value, out);
    return out;
}

TEST(CompactWriter, MatchesFastWriterOnScalarsAndStrings) {
    const double reals[] = {0.0,
                            -0.0,
                            1.0,
                            220.0,
                            220.100006103515625,
                            98.6999969482421875,
                            0.980000019073486328125,
                            0.999000012874603271484375,
                            6553.5,
                            65535.0,
                            1e17,
                            1.5e300,
                            -2.5e-8,
                            1e-320,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::nan("")};
    for (double r : reals) EXPECT_EQ(compact(Json::Value(r)), fast_writer(Json::Value(r))) << r;

    const char* texts[] = {"",
                           "告警",
                           "2026-3-9 14:5:7",
                           "quote \" and \\ back",
                           "tab\there\nnew\rline\b\f",
                           "ctl \x01\x1f\x7f end",
                           "slash / stays",
                           "emoji \xF0\x9F\x98\x80 four bytes",
                           "bad \xC3 tail",
                           "bad \xE6\x95 cut",
                           "overlong \xC0\xAF",
                           "surrogate \xED\xA0\x80",
                           "stray \x80 continuation",
                           "\xFF\xFE",
                           "mixed 模块1-逆变A相电压 A"};
    for (const char* t : texts) EXPECT_EQ(compact(Json::Value(t)), fast_writer(Json::Value(t))) << t;
    EXPECT_EQ(compact(Json::Value(std::string("nul\0inside", 10))),
              fast_writer(Json::Value(std::string("nul\0inside", 10))));

    // Long texts are escaped in pieces: the cuts must not change a character.
    std::string long_text;
    for (int i = 0; i < 120; ++i) long_text += i % 7 == 0 ? "\xF0\x9F\x98\x80" : i % 3 == 0 ? "告" : "a\"";
    long_text += "\xE6\x95";  // cut short at the very end
    EXPECT_EQ(compact(Json::Value(long_text)), fast_writer(Json::Value(long_text)));
    const std::string ascii(1000, 'x');
    EXPECT_EQ(compact(Json::Value(ascii)), fast_writer(Json::Value(ascii)));

    for (const Json::Value& v :
         {Json::Value(), Json::Value(true), Json::Value(false), Json::Value(-7), Json::Value(42u),
          Json::Value(Json::Int64(-9000000000)), Json::Value(Json::UInt64(18000000000000000000u)),
          Json::Value(Json::arrayValue), Json::Value(Json::objectValue), Json::Value(Json::StaticString("静态"))})
        EXPECT_EQ(compact(v), fast_writer(v));
}

TEST(CompactWriter, MatchesFastWriterOnNestedValues) {
    Json::Value v;
    v["b"] = 1.5;
    v["a"]["x"] = "告警";
    v["a"]["list"].append(1);
    v["a"]["list"].append(Json::Value());
    v["a"]["list"].append("t");
    v["key \"quoted\""] = false;
    v["中文"] = 0.1f;
    v["ab"] = 1;
    v["a\xC3"] = "bad name";
    EXPECT_EQ(compact(v), fast_writer(v));
}

TEST(CompactWriter, MatchesFastWriterOnRenderedDocuments) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    Json::Value doc;
    for (int round = 0; round < 200; ++round) {
        Pelmora_Data_t record;
        auto* bytes = reinterpret_cast<unsigned char*>(&record);
        const int fill = round % 3;  // all zero, all 0xFF, random
        for (std::size_t i = 0; i < sizeof(record); ++i)
            bytes[i] = static_cast<unsigned char>(fill == 0 ? 0 : fill == 1 ? 0xFF : byte(random));
        pelmora::signals::render_unit_signals(record, doc);
        pelmora::signals::render_module_group(reinterpret_cast<const char*>(record.module_data_1), "", "1", doc);
        pelmora::signals::render_update_time(record, doc);
        ASSERT_EQ(compact(doc), fast_writer(doc)) << "round " << round;
    }
}

using pelmora::signals::CompactShape;
using pelmora::signals::DocumentMembers;

void render_all(const Pelmora_Data_t& record, DocumentMembers& members) {
    pelmora::signals::render_unit_signals(record, members);
    pelmora::signals::render_module_group(reinterpret_cast<const char*>(record.module_data_1), "", "1", members);
    pelmora::signals::render_update_time(record, members);
}

// Renders that replay the first one's members, each text written from the one before, give
// FastWriter's text whatever the values: every leaf lands on its own member, every number is
// written anew and every literal is taken from its own place in the old text.
TEST(CompactShape, ReplayedRendersMatchFastWriter) {
    Json::Value doc;
    DocumentMembers members(doc);
    CompactShape shape;
    CompactShape::Text text;
    for (int round = 0; round < 100; ++round) {
        Pelmora_Data_t record;
        auto* bytes = reinterpret_cast<unsigned char*>(&record);
        // Rounds in pairs with the same record: numbers unchanged since the last text.
        std::mt19937 fill(static_cast<unsigned>(round / 2));
        for (std::size_t i = 0; i < sizeof(record); ++i) bytes[i] = static_cast<unsigned char>(fill() & 0xFF);
        if (round % 5 == 0) std::memset(&record, 0, sizeof record);
        members.begin();
        EXPECT_EQ(members.replaying(), round > 0);
        render_all(record, members);
        members.finish();
        ASSERT_TRUE(members.complete());
        if (round == 0)
            ASSERT_TRUE(shape.learn(doc, members.written(), text));
        else
            ASSERT_TRUE(shape.write(members.written(), text));
        ASSERT_EQ(text.str(), fast_writer(doc)) << "round " << round;
    }
}

// One leaf through values of every kind, its text brought up to date in place each time (the
// text after it moving as the value grows and shrinks), written whole from the text of the
// value before, and learnt afresh: all three are FastWriter's.
TEST(CompactShape, LeavesChangingValueAndKind) {
    Json::Value doc;
    doc["n"] = 1.5;
    doc["AlertArray"]["z"] = true;
    doc["t"] = "正常";
    const CompactShape::Leaves leaves = {&doc["t"], &doc["n"], &doc["AlertArray"]["z"]};
    CompactShape shape;
    CompactShape::Text text;
    ASSERT_TRUE(shape.learn(doc, leaves, text));
    const Json::Value values[] = {Json::Value(1.5),          Json::Value(0.0),  Json::Value(-0.0),
                                  Json::Value(0.0),          Json::Value(1e17), Json::Value(7),
                                  Json::Value("告警 \""),    Json::Value(2.5),  Json::Value(),
                                  Json::Value(std::nan("")), Json::Value(2.5)};
    for (const Json::Value& value : values) {
        CompactShape::Text before = text;
        doc["n"] = value;
        doc["t"] = value.isString() ? Json::Value("x") : Json::Value("无效值");
        doc["AlertArray"]["z"] = !doc["AlertArray"]["z"].asBool();
        ASSERT_TRUE(shape.update(leaves, {1, 0, 2, 1}, text));
        EXPECT_EQ(text.str(), fast_writer(doc)) << fast_writer(value);
        ASSERT_TRUE(shape.write(leaves, before));
        EXPECT_EQ(before.str(), fast_writer(doc)) << fast_writer(value);
        CompactShape relearnt;
        CompactShape::Text whole;
        ASSERT_TRUE(relearnt.learn(doc, leaves, whole));
        EXPECT_EQ(whole.str(), fast_writer(doc)) << fast_writer(value);
    }
    // A place that holds no leaf of the shape, or more places than an update takes: the text
    // is to be written whole. A text that is no whole text of the shape is no source for it.
    EXPECT_FALSE(shape.update(leaves, {3}, text));
    EXPECT_FALSE(shape.update(leaves, std::vector<uint32_t>(CompactShape::kMostUpdated + 1, 0), text));
    CompactShape::Text empty;
    EXPECT_FALSE(shape.write(leaves, empty));
    EXPECT_FALSE(shape.update(leaves, {1}, empty));
}

// A member nobody renders, or a document that is no object, has no shape: its text is the
// writer's to write.
TEST(CompactShape, OnlyDocumentsOfRenderedMembers) {
    Json::Value doc;
    doc["a"] = 1.0;
    doc["AlertArray"]["a"] = false;
    doc["note"] = "from the controller";
    CompactShape shape;
    CompactShape::Text text;
    EXPECT_FALSE(shape.learn(doc, {&doc["a"], &doc["AlertArray"]["a"]}, text));
    EXPECT_TRUE(text.str().empty());
    EXPECT_FALSE(shape.write({&doc["a"], &doc["AlertArray"]["a"]}, text));
    EXPECT_FALSE(shape.learn(Json::Value(), {}, text));
}

// A replay that writes more members than the render it replays stops, and the next render
// finds its members by name again.
TEST(DocumentMembers, ReplayOutOfStepStartsOver) {
    Json::Value doc;
    DocumentMembers members(doc);
    Pelmora_Data_t record{};
    members.begin();
    pelmora::signals::render_update_time(record, members);
    members.finish();
    ASSERT_TRUE(members.complete());
    members.begin();
    EXPECT_THROW(pelmora::signals::render_unit_signals(record, members), std::logic_error);
    members.begin();
    EXPECT_FALSE(members.replaying());
}

}  // namespace
