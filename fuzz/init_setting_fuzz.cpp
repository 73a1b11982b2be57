// InitSetting: arbitrary JSON text as the device's settings.
//
// The input is JSON text; what does not parse is skipped. The settings go to a fresh device,
// then the same settings once more.
//
// Invariants: nothing escapes (the device throws nothing across the plug-in boundary); the
// record is zero but for device_id, which holds the device id little-endian; b_mode changes
// only through an appSetting object with a b_mode; threshold entries exist only in mode 3, for
// keys of thresholdSetting objects, each the NMAlarmID, ID and SignalNumber texts each followed
// by ";"; signal names only for keys of thresholdSetting; applying the same settings again
// changes nothing.
#include <json/reader.h>

#include "fuzz/fuzz_device.h"

namespace {

constexpr unsigned int kDeviceId = 0x0A0B0C0D;

// The text a threshold field contributes, when it is one that can be written as text.
bool field_text(const Json::Value& entry, const char* field, std::string& text) {
    const Json::Value& value = entry[field];
    if (value.isNull()) {
        text.clear();
        return true;
    }
    if (!value.isString() && !value.isNumeric() && !value.isBool()) return false;
    text = value.asString();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Json::Value settings;
    if (!Json::Reader().parse(text, text + size, settings, false)) return 0;

    fuzz::Device d(kDeviceId);
    const int result = d.device.InitSetting(settings);
    FUZZ_CHECK(result == 0 || result == -1, "InitSetting returned %d", result);

    const uint8_t* record = d.record();
    const uint8_t id[4] = {0x0D, 0x0C, 0x0B, 0x0A};
    FUZZ_CHECK(std::memcmp(record, id, 4) == 0, "device_id bytes %s", fuzz::hex(record, 4).c_str());
    for (std::size_t i = 4; i < fuzz::kRecordSize; ++i) FUZZ_CHECK(record[i] == 0, "record byte %zu set", i);

    const bool objects = settings.isObject();
    const Json::Value* app = objects && settings.isMember("appSetting") ? &settings["appSetting"] : nullptr;
    if (!app || !app->isObject() || (*app)["b_mode"].isNull())
        FUZZ_CHECK(d.device.b_mode() == 1, "b_mode %d without an appSetting.b_mode", d.device.b_mode());

    const Json::Value* thresholds =
        objects && settings.isMember("thresholdSetting") ? &settings["thresholdSetting"] : nullptr;
    if (d.device.b_mode() != 3 || !thresholds || !thresholds->isObject()) {
        FUZZ_CHECK(d.device.threshold_map().empty(), "%zu threshold entries in mode %d",
                   d.device.threshold_map().size(), d.device.b_mode());
        FUZZ_CHECK(d.device.signal_name_map().empty(), "%zu signal names in mode %d", d.device.signal_name_map().size(),
                   d.device.b_mode());
    } else {
        for (const auto& [key, built] : d.device.threshold_map()) {
            FUZZ_CHECK(thresholds->isMember(key), "threshold entry for a key not in the settings: %s", key.c_str());
            const Json::Value& entry = (*thresholds)[key];
            FUZZ_CHECK(entry.isObject(), "threshold entry for %s, which is not an object", key.c_str());
            std::string a, b, c;
            if (field_text(entry, "NMAlarmID", a) && field_text(entry, "ID", b) && field_text(entry, "SignalNumber", c))
                FUZZ_CHECK(built == a + ";" + b + ";" + c + ";", "entry %s is \"%s\"", key.c_str(), built.c_str());
        }
        for (const auto& [key, name] : d.device.signal_name_map()) {
            FUZZ_CHECK(thresholds->isMember(key) && (*thresholds)[key].isObject(), "signal name for %s", key.c_str());
            (void)name;
        }
    }

    const int mode = d.device.b_mode();
    const auto entries = d.device.threshold_map();
    const auto names = d.device.signal_name_map();
    d.device.InitSetting(settings);
    FUZZ_CHECK(d.device.b_mode() == mode, "b_mode %d became %d on the same settings", mode, d.device.b_mode());
    FUZZ_CHECK(d.device.threshold_map() == entries, "threshold entries changed on the same settings");
    FUZZ_CHECK(d.device.signal_name_map() == names, "signal names changed on the same settings");
    return 0;
}
