// The compact writer must produce exactly what Json::FastWriter produces: the controller
// and its consumers have seen that text for years.
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "signals/compact_writer.h"
#include "signals/render.h"

namespace {

// The reference output. FastWriter ends its text with a newline, and since whole strings are
// compared, the compact writer has to end with one too.
std::string fast_writer(const Json::Value& value) { return Json::FastWriter().write(value); }

std::string compact(const Json::Value& value) {
    // Starts from a filled string to show that write_compact replaces the old content and does not
    // append to it.
    std::string out = "left over";
    pelmora::signals::write_compact(value, out);
    return out;
}

TEST(CompactWriter, MatchesFastWriterOnScalarsAndStrings) {
    // The written texts are compared, not the numbers, so NaN, which equals nothing, can be tested
    // like the rest, and the sign of -0.0 counts.
    const double reals[] = {0.0, -0.0, 1.0, 220.0, 220.100006103515625, 98.6999969482421875, 0.980000019073486328125,
                            0.999000012874603271484375, 6553.5, 65535.0, 1e17, 1.5e300, -2.5e-8, 1e-320,
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::nan("")};
    for (double r : reals) EXPECT_EQ(compact(Json::Value(r)), fast_writer(Json::Value(r))) << r;

    // Many of these are not valid UTF-8, and the rule is only that both writers treat them alike.
    // Keep the space after an escape such as \x95: a hex escape takes in all hex digits that
    // follow, so "\x95cut" would swallow the c.
    const char* texts[] = {"", "告警", "2026-3-9 14:5:7", "quote \" and \\ back", "tab\there\nnew\rline\b\f",
                           "ctl \x01\x1f\x7f end", "slash / stays", "emoji \xF0\x9F\x98\x80 four bytes",
                           "bad \xC3 tail", "bad \xE6\x95 cut", "overlong \xC0\xAF", "surrogate \xED\xA0\x80",
                           "stray \x80 continuation", "\xFF\xFE", "mixed 模块1-逆变A相电压 A"};
    for (const char* t : texts) EXPECT_EQ(compact(Json::Value(t)), fast_writer(Json::Value(t))) << t;
    // The length is given because a plain C string would end at the zero byte: 3 + 1 + 6 = 10
    // bytes.
    EXPECT_EQ(compact(Json::Value(std::string("nul\0inside", 10))), fast_writer(Json::Value(std::string("nul\0inside", 10))));

    // Long texts are escaped in pieces: the cuts must not change a character.
    std::string long_text;
    // Mixes pieces of 4, 3 and 2 bytes, 310 bytes in all, so that a fixed cut is likely to fall
    // inside a character or beside a quote that needs escaping.
    for (int i = 0; i < 120; ++i) long_text += i % 7 == 0 ? "\xF0\x9F\x98\x80" : i % 3 == 0 ? "告" : "a\"";
    long_text += "\xE6\x95";  // cut short at the very end
    EXPECT_EQ(compact(Json::Value(long_text)), fast_writer(Json::Value(long_text)));
    const std::string ascii(1000, 'x');
    EXPECT_EQ(compact(Json::Value(ascii)), fast_writer(Json::Value(ascii)));

    // The remaining types: null, booleans, integers too large for 32 bits, empty containers and a
    // static string.
    for (const Json::Value& v : {Json::Value(), Json::Value(true), Json::Value(false), Json::Value(-7), Json::Value(42u),
                                 Json::Value(Json::Int64(-9000000000)), Json::Value(Json::UInt64(18000000000000000000u)),
                                 Json::Value(Json::arrayValue), Json::Value(Json::objectValue),
                                 Json::Value(Json::StaticString("静态"))})
        EXPECT_EQ(compact(v), fast_writer(v));
}

// Members are added out of order and must come out in the order FastWriter uses. Names need the
// same escaping as values, hence the quoted name and the one ending in a broken character.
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
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    // Declared outside the loop, so each round renders over the previous document.
    Json::Value doc;
    for (int round = 0; round < 200; ++round) {
        Pelmora_Data_t record;
        auto* bytes = reinterpret_cast<unsigned char*>(&record);
        // Rounds 0, 3, 6 and so on are zero, the next ones 0xFF, and 66 of the 200 are random. The
        // generator advances only in the random rounds.
        const int fill = round % 3;  // all zero, all 0xFF, random
        for (std::size_t i = 0; i < sizeof(record); ++i)
            bytes[i] = static_cast<unsigned char>(fill == 0 ? 0 : fill == 1 ? 0xFF : byte(random));
        pelmora::signals::render_unit_signals(record, doc);
        pelmora::signals::render_module_group(reinterpret_cast<const char*>(record.module_data_1), "", "1", doc);
        pelmora::signals::render_update_time(record, doc);
        ASSERT_EQ(compact(doc), fast_writer(doc)) << "round " << round;
    }
}

}  // namespace
