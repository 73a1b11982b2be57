// Loads the built plug-in as the controller does: dlopen, get_providers, create, delete.
// This program links only the framework stand-in, never the plug-in's code.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "contract/spmodbus.h"
#include "standin/framework_access.h"
#include "standin/memory_line.h"
#include "standin/plugin_loader.h"
#include "standin/recording_link.h"
#include "tests/support/quiet_stdout.h"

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
    EXPECT_EQ(NorvFramework::baud_rate(*a), 9600);
    EXPECT_EQ(NorvFramework::serial_option(*a), 1);
    EXPECT_NE(dynamic_cast<SPModbus*>(a.get()), nullptr);

    norv::MemoryLine line;
    norv::RecordingLink link(&line);
    NorvFramework::attach(*a, &link);
    a->Init({}, 9, Json::Value());
    EXPECT_EQ(a->DataId(), 9);
    int out_len = 0;
    {
        test::QuietStdout quiet;
        a->InitSetting(Json::Value(Json::objectValue));

        int32_t result = 0;
        EXPECT_EQ(a->DeviceIoControl(500, nullptr, 0, &result, 4, out_len), 0);
        EXPECT_EQ(result, -1);  // no write yet

        // A cache load publishes the record as loaded, with the device id from the settings
        // applied before it replaced by the loaded bytes.
        unsigned char record[235] = {};
        record[0] = 9;
        EXPECT_TRUE(a->LoadFromCache(record, 235));
        EXPECT_FALSE(a->LoadFromCache(record, 234));
    }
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
    {
        test::QuietStdout quiet;
        b->DeviceIoControl(500, nullptr, 0, &b_result, 4, out_len);
    }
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

bool module_mapped(const char* path) {
    std::ifstream maps("/proc/self/maps");
    const std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// A controller may keep a copy of the document and unload the plug-in: the copy's texts must
// not point into the unloaded module.
TEST(PluginUnload, DocumentCopyOutlivesThePlugin) {
    if (module_mapped(PELMORA_PLUGIN_PATH))
        GTEST_SKIP() << "another test of this process holds the module (ctest runs each alone)";
    Json::Value copy;
    {
        norv::PluginLibrary library;
        ASSERT_TRUE(library.load(PELMORA_PLUGIN_PATH)) << library.error();
        {
            std::unique_ptr<NorvSPDevice> device(library.device_provider()->create());
            unsigned char record[235] = {};
            record[4 + 7] = 1;  // 10007 set: "整机状态位-逆变主机(ECO状态)" reads "在位"
            test::QuietStdout quiet;
            ASSERT_TRUE(device->LoadFromCache(record, 235));
            Json::Value* document = nullptr;
            int out_len = 0;
            ASSERT_EQ(device->DeviceIoControl(803, nullptr, 0, &document, sizeof(document), out_len), 0);
            copy = *document;
        }
        library.unload();
    }
    ASSERT_FALSE(module_mapped(PELMORA_PLUGIN_PATH)) << "the module stayed mapped; nothing is proved";
    EXPECT_EQ(copy["整机状态位-逆变主机(ECO状态)"].asString(), "在位");
    EXPECT_EQ(copy["整机告警位-辅助电源故障"].asString(), "正常");
    EXPECT_EQ(copy["整机状态数据-运行状态"].asString(), "初始化");
    int texts = 0;
    for (const auto& name : copy.getMemberNames())
        if (copy[name].isString()) texts += copy[name].asString().empty() ? 0 : 1;
    EXPECT_GT(texts, 100);  // most members are texts
}

}  // namespace
