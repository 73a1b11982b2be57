// The document a controller gets over I/O control after a cycle polled off the wire.
#include <json/reader.h>

#include "tests/support/device_harness.h"

using test::Bytes;
using test::Harness;

namespace {

// Starts a refresh, then feeds the answers in a fixed order: status bits, alarm bits, then the
// register blocks as listed. The document is read only after the last block. Stdout is captured
// throughout so that printed output stays out of the test log.
Json::Value document_after_cycle(Harness& h, const std::vector<uint8_t>& status, const std::vector<uint8_t>& alarms,
                                 const std::vector<std::vector<uint16_t>>& registers) {
    testing::internal::CaptureStdout();
    h.device.RefreshStatus();
    h.feed(test::bits_answer(status));
    h.feed(test::bits_answer(alarms));
    for (const auto& block : registers) h.feed(test::registers_answer(block));
    const std::string text = h.document_text();
    testing::internal::GetCapturedStdout();
    Json::Value doc;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, doc));
    return doc;
}

TEST(Document, ValuesWorkedOutFromTheRegisterMap) {
    Harness h;
    // Index 0 stands for input 10000 in status and 10064 in alarms, so status[7] is 10007 and
    // alarms[2] is 10066.
    std::vector<uint8_t> status(31, 0), alarms(33, 0);
    status[7] = 1;   // 10007: "逆变主机(ECO状态)" keeps the input's text
    alarms[0] = 1;   // 10064, later replaced by 30087 bit 15 (clear)
    alarms[2] = 1;   // 10066 has no register twin
    std::vector<uint16_t> unit(40, 0), module(21, 0);
    unit[0] = 2201;  // 30000 / 10
    unit[7] = 98;    // 30007 / 100
    unit[20] = 40;   // 30020, no divisor
    module[2] = 2200;            // 30101 / 10
    module[17] = 1u << 15;       // 30116 bit 15
    // Block order matters, since each block is fed as one answer. The first starts at 30000 and
    // the last at 30099, so module[2] is 30101. {4} is one register holding 4, not four registers.
    const Json::Value doc = document_after_cycle(
        h, status, alarms, {unit, std::vector<uint16_t>(8), {4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0}, {0}, module});

    EXPECT_EQ(doc["整机数据-输入A相电压"].asDouble(), static_cast<double>(2201.0f / 10.0f));
    // The division is done in float and then widened, so comparing with the double 220.1 would
    // fail.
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
    // AlertArray counts as one member here. Because doc is const, the lookups above cannot insert
    // missing keys and inflate the count.
    EXPECT_EQ(doc.size(), 258u);
    EXPECT_EQ(doc["AlertArray"].size(), 109u);
}

TEST(Document, CacheLoadCountsAsAClosedCycle) {
    Harness h;
    Bytes record(235, 0);
    // The low byte comes first: 0x99 + 0x08 * 256 = 153 + 2048 = 2201.
    record[68] = 0x99;  // 30000 = 0x0899 = 2201
    record[69] = 0x08;
    testing::internal::CaptureStdout();
    // Before any cycle has closed, the document is a JSON null.
    EXPECT_EQ(h.document_text(), "null\n");
    h.device.LoadFromCache(record.data(), 235);
    const std::string text = h.document_text();
    testing::internal::GetCapturedStdout();
    // The writer escapes every non-ASCII character; the number keeps 17 significant digits.
    EXPECT_NE(text.find("\"\\u6574\\u673a\\u6570\\u636e-\\u8f93\\u5165A\\u76f8\\u7535\\u538b\":220.10000610351562"),
              std::string::npos)
        << text.substr(0, 300);
}

}  // namespace
