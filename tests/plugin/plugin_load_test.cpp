// Loads the built plug-in as the controller does: dlopen, get_providers, create, delete.
// This program links only the framework stand-in, never the plug-in's code.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "framework/spmodbus.h"
#include "host/memory_line.h"
#include "host/plugin_loader.h"
#include "host/recording_link.h"

namespace {

norv::PluginLibrary& plugin() {
    static norv::PluginLibrary library;
    static const bool loaded = library.load(PELMORA_PLUGIN_PATH);
    EXPECT_TRUE(loaded) << library.error();
    return library;
}

TEST(PluginLoad, EachCallHandsOutOneFreshProvider) {
    const auto first = plugin().providers();
    const auto second = plugin().providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].get(), second[0].get());
    EXPECT_NE(std::dynamic_pointer_cast<NorvSPDeviceProvider>(first[0]), nullptr);
}

TEST(PluginLoad, CreatesIndependentPelmoraDevices) {
    auto provider = plugin().device_provider();
    ASSERT_NE(provider, nullptr);
    std::unique_ptr<NorvSPDevice> a(provider->create());
    std::unique_ptr<NorvSPDevice> b(provider->create());
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->DeviceType(), "pelmora");
    EXPECT_TRUE(a->IsSupportDevice("pelmora"));
    EXPECT_EQ(a->BaudRate(), 9600);
    EXPECT_EQ(a->SerialOption(), 1);
    EXPECT_NE(dynamic_cast<SPModbus*>(a.get()), nullptr);

    norv::MemoryLine line;
    norv::RecordingLink link(&line);
    a->AttachHost(&link);
    a->Init({}, 9, Json::Value());
    EXPECT_EQ(a->DataId(), 9);
    testing::internal::CaptureStdout();
    a->InitSetting(Json::Value(Json::objectValue));

    int32_t result = 0;
    int out_len = 0;
    EXPECT_EQ(a->DeviceIoControl(500, nullptr, 0, &result, 4, out_len), 0);
    EXPECT_EQ(result, -1);  // no write yet

    // A cache load publishes the record as loaded, with the device id from the settings
    // applied before it replaced by the loaded bytes.
    unsigned char record[235] = {};
    record[0] = 9;
    EXPECT_TRUE(a->LoadFromCache(record, 235));
    EXPECT_FALSE(a->LoadFromCache(record, 234));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(link.publications.size(), 1u);
    EXPECT_EQ(link.publications[0].data_id, 5156);
    EXPECT_EQ(link.publications[0].bytes.size(), 235u);

    // A poll tick sends read discrete inputs 10000 x 31 to unit 1.
    a->RefreshStatus();
    ASSERT_EQ(line.sent().size(), 1u);
    const std::vector<uint8_t> want = {0x01, 0x02, 0x27, 0x10, 0x00, 0x1F};
    EXPECT_TRUE(std::equal(want.begin(), want.end(), line.sent()[0].begin()));

    EXPECT_EQ(b->DataId(), 0);  // untouched by everything done to a
    int32_t b_result = 0;
    testing::internal::CaptureStdout();
    b->DeviceIoControl(500, nullptr, 0, &b_result, 4, out_len);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(b_result, -1);
}

TEST(PluginLoad, ValueQueriesThrowAcrossTheBoundary) {
    std::unique_ptr<NorvSPDevice> device(plugin().device_provider()->create());
    try {
        device->Get_Value(1, "x");
        FAIL() << "Get_Value returned";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "数据未就绪");
    }
}

}  // namespace
