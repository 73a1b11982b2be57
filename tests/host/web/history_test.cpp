// Plots from the SQLite history: the records of a time range, thinned, rendered through the
// plug-in as the controller renders a stored record.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdio>
#include <filesystem>

#include "host/base/clock_text.h"
#include "host/store/history_store.h"
#include "host/web/http_history.h"
#include "plugin/record/pelmora_data.h"

namespace pelhost {
namespace {

TEST(TimeParam, TakesUnixSecondsOrUtc) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // clang-format off
    const Case cases[] = {
        {"1741525507",               1741525507000},
        {"1741525507.25",            1741525507250},
        {"0",                        0},
        {"2025-03-09T13:05:07Z",     1741525507000},
        {"2025-03-09T13:05:07.123Z", 1741525507123},
        {"2025-03-09T13:05:07.5Z",   1741525507500},
        {"",                         std::nullopt},
        {"-5",                       std::nullopt},
        {"12e3",                     std::nullopt},
        {"yesterday",                std::nullopt},
        {"2025-03-09 13:05:07",      std::nullopt},
        {"2025-03-09T13:05:07",      std::nullopt},  // no zone: not guessed
        {"2025-13-09T13:05:07Z",     std::nullopt},
        {"2025-03-09T13:05:07.1234Z", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(parse_time_param(c.text), c.ms) << c.text;
}

class HistoryFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ =
            (std::filesystem::temp_directory_path() / ("pelmora-http-history-" + std::to_string(::getpid()) + ".db"))
                .string();
        std::filesystem::remove(path_);
    }
    void TearDown() override {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    }

    // A record whose 整机数据-输出A相电流 (input register 30014, / 10) reads `tenths` / 10.
    static std::vector<uint8_t> record(uint16_t tenths, bool auxiliary_fault) {
        Pelmora_Data_t data{};
        pelmora::store_le32(&data.device_id, 1);
        pelmora::store_le16(data.unit_values + 2 * (30014 - 30000), tenths);
        data.alarm_bits[10066 - 10064] = auxiliary_fault ? 1 : 0;  // 整机告警位-辅助电源故障
        pelmora::store_le16(data.update_time, 2025);
        data.update_time[2] = 3;
        data.update_time[3] = 9;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&data);
        return {bytes, bytes + sizeof(data)};
    }

    std::string path_;
};

TEST_F(HistoryFile, BetweenThinsEvenlyAndKeepsDevicesApart) {
    std::string error;
    auto store = HistoryStore::open_for_writing(path_, error);
    ASSERT_TRUE(store) << error;
    const auto bytes = record(1, false);
    for (int i = 0; i < 10; ++i) {
        const std::string at = "2025-03-09T13:05:0" + std::to_string(i) + ".000Z";
        ASSERT_TRUE(store->add(1, at, bytes.data(), bytes.size(), error)) << error;
        ASSERT_TRUE(store->add(2, at, bytes.data(), bytes.size(), error)) << error;
    }
    std::vector<StoredRecord> records;
    std::size_t matched = 0;
    ASSERT_TRUE(store->between(1, "2025-03-09T13:05:00.000Z", "2025-03-09T13:06:00.000Z", 3, records, matched, error));
    EXPECT_EQ(matched, 10u);
    std::vector<std::string> stamps;
    for (const auto& r : records) {
        EXPECT_EQ(r.device_id, 1);
        stamps.push_back(r.stored_at);
    }
    // Ten records, at most three: every fourth, from the first.
    EXPECT_EQ(stamps, (std::vector<std::string>{"2025-03-09T13:05:00.000Z", "2025-03-09T13:05:04.000Z",
                                                "2025-03-09T13:05:08.000Z"}));
    ASSERT_TRUE(
        store->between(1, "2025-03-09T13:05:02.000Z", "2025-03-09T13:05:05.000Z", 100, records, matched, error));
    EXPECT_EQ(matched, 3u) << "since included, until not";
}

TEST_F(HistoryFile, RendersStoredRecordsThroughThePlugin) {
    std::string error;
    {
        auto store = HistoryStore::open_for_writing(path_, error);
        ASSERT_TRUE(store) << error;
        const std::pair<uint16_t, bool> stored[] = {{182, false}, {183, true}, {65535, true}};
        int second = 0;
        for (const auto& [tenths, fault] : stored) {
            const auto bytes = record(tenths, fault);
            const std::string at = "2025-03-09T13:05:0" + std::to_string(second++) + ".000Z";
            ASSERT_TRUE(store->add(1, at, bytes.data(), bytes.size(), error)) << error;
        }
        const std::vector<uint8_t> junk(10, 0xAB);  // not a record: skipped, not fatal
        ASSERT_TRUE(store->add(1, "2025-03-09T13:05:05.000Z", junk.data(), junk.size(), error)) << error;
    }
    HistoryReader reader({path_, PELMORA_PLUGIN_PATH, 1, Json::Value(Json::objectValue)});
    std::string body;
    const auto outcome =
        reader.query({"整机数据-输出A相电流", "整机告警位-辅助电源故障", "no such signal"},
                     *parse_time_param("2025-03-09T13:05:00Z"), *parse_time_param("2025-03-09T13:06:00Z"), body);
    ASSERT_EQ(outcome, HistoryReader::Outcome::done) << body;
    Json::Value out;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> json(builder.newCharReader());
    ASSERT_TRUE(json->parse(body.data(), body.data() + body.size(), &out, &error)) << body;

    EXPECT_EQ(out["matched"].asUInt(), 4u);
    ASSERT_EQ(out["t"].size(), 3u);
    EXPECT_EQ(out["t"][0].asInt64(), 1741525507000 - 7000);
    EXPECT_NE(body.find("[18.2,18.3,6553.5]"), std::string::npos) << "written at the registers' resolution: " << body;
    const Json::Value& current = out["values"]["整机数据-输出A相电流"];
    EXPECT_EQ(current[0].asDouble(), 18.2);
    EXPECT_EQ(current[1].asDouble(), 18.3);
    EXPECT_EQ(current[2].asDouble(), 6553.5);
    const Json::Value& fault = out["values"]["整机告警位-辅助电源故障"];
    EXPECT_EQ(fault[0].asDouble(), 0.0);
    EXPECT_EQ(fault[1].asDouble(), 1.0);
    EXPECT_TRUE(out["values"]["no such signal"][0].isNull());
}

TEST_F(HistoryFile, AMissingDatabaseIsAnErrorNotACrash) {
    HistoryReader reader({path_ + ".absent", PELMORA_PLUGIN_PATH, 1, Json::Value(Json::objectValue)});
    std::string body;
    EXPECT_EQ(reader.query({"x"}, 0, 1, body), HistoryReader::Outcome::failed);
    EXPECT_NE(body.find(".absent"), std::string::npos) << body;
}

}  // namespace
}  // namespace pelhost
