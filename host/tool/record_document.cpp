#include "host/tool/record_document.h"

#include <json/reader.h>

#include <cstdio>

#include "framework/io_control_codes.h"

namespace pelhost {

namespace {

constexpr std::size_t kUpdateTimeOffset = 228;  // the record's 7-byte stamp
constexpr const char* kUpdateTime = "更新时间";

// The stamp as the document writes it: year-month-day hour:minute:second, no leading zeros.
std::string stamp_text(const uint8_t* stamp) {
    char text[32];
    std::snprintf(text, sizeof text, "%u-%u-%u %u:%u:%u", stamp[0] | (stamp[1] << 8), unsigned{stamp[2]},
                  unsigned{stamp[3]}, unsigned{stamp[4]}, unsigned{stamp[5]}, unsigned{stamp[6]});
    return text;
}

}  // namespace

bool RecordRenderer::open(const std::string& plugin_path, unsigned int device_id, const Json::Value& settings,
                          std::string& error) {
    if (!load_plugin(plugin_path, library_, error)) return false;
    return create_device(library_, plugin_path, {device_id, settings, 0}, no_sinks_, device_, error);
}

bool RecordRenderer::render(const uint8_t* bytes, std::size_t length, Json::Value& document) {
    if (!device_.device->LoadFromCache(bytes, static_cast<int>(length))) return false;
    if (text_.size() < 64 * 1024) text_.resize(64 * 1024);
    int out_len = 0;
    for (;;) {
        const int result = device_.device->DeviceIoControl(kIoDocumentText, nullptr, 0, text_.data(),
                                                           static_cast<int>(text_.size()), out_len);
        if (result == 0) break;
        if (out_len <= static_cast<int>(text_.size())) return false;
        text_.resize(static_cast<std::size_t>(out_len));
    }
    Json::Reader reader;
    if (!reader.parse(text_.data(), text_.data() + out_len, document, false)) return false;
    // A cache load stamps the time of the load, as on the controller; the listing shows the
    // time the record itself was closed.
    if (length >= kUpdateTimeOffset + 7 && document.isMember(kUpdateTime))
        document[kUpdateTime] = stamp_text(bytes + kUpdateTimeOffset);
    return true;
}

}  // namespace pelhost
