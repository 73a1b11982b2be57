#include "host/run/record_document.h"

#include <json/reader.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "contract/io_control_codes.h"

namespace pelhost {

namespace {

constexpr std::size_t kUpdateTimeOffset = offsetof(Pelmora_Data_t, update_time);
constexpr std::size_t kFirstBuffer = 64 * 1024;
// Room past the last text's length: the next text is most often a few bytes longer or shorter.
constexpr std::size_t kRoom = 256;

// The stamp as the document writes it, quoted.
std::string quoted_stamp(const uint8_t* stamp) {
    char text[32];
    pelmora::update_time_text(stamp, text, sizeof text);
    return '"' + std::string(text) + '"';
}

}  // namespace

void RecordRenderer::StampLink::on_publish(int data_id, const uint8_t* data, unsigned int length, bool flag) {
    (void)data_id, (void)flag;
    if (data && length >= kUpdateTimeOffset + kStampSize)
        std::copy_n(data + kUpdateTimeOffset, kStampSize, stamp.begin());
}

bool RecordRenderer::open(const std::string& plugin_path, const DeviceConfig& config, std::string& error) {
    return load_plugin(plugin_path, own_library_, error) && open(own_library_, plugin_path, config, error);
}

bool RecordRenderer::open(const norv::PluginLibrary& library, const std::string& plugin_path,
                          const DeviceConfig& config, std::string& error) {
    return create_device(library, plugin_path, config, link_, device_, error);
}

bool RecordRenderer::render_text(const uint8_t* bytes, std::size_t length, std::string& text, std::string& error) {
    NorvSPDevice& device = *device_.device;
    if (!device.LoadFromCache(bytes, static_cast<int>(length))) {
        error = "refused the record (" + std::to_string(length) + " bytes)";
        return false;
    }
    // 801 writes straight into `text`, whose storage the caller keeps from cycle to cycle: the
    // text is copied once, and only the room past the last one's length is cleared.
    text.resize(last_length_ == 0 ? kFirstBuffer : last_length_ + kRoom);
    int out_len = 0;
    for (;;) {
        const int result =
            device.DeviceIoControl(kIoDocumentText, nullptr, 0, &text[0], static_cast<int>(text.size()), out_len);
        if (result == 0) break;
        if (out_len <= static_cast<int>(text.size())) {
            error = "gave no document (I/O control 801 returned " + std::to_string(result) + ")";
            return false;
        }
        text.resize(static_cast<std::size_t>(out_len));
    }
    text.resize(static_cast<std::size_t>(std::max(out_len, 0)));
    last_length_ = text.size();
    // Once a second has turned since the record was closed, the load's stamp is not its own.
    const uint8_t* own = bytes + kUpdateTimeOffset;
    if (std::equal(link_.stamp.begin(), link_.stamp.end(), own)) return true;
    // The first place the load's stamp is written, found a skip of up to its length at a time:
    // a plain find stops at each of the text's thousand quotes on the way, four times the cost.
    const std::string loaded = quoted_stamp(link_.stamp.data());
    const auto at =
        std::search(text.begin(), text.end(), std::boyer_moore_horspool_searcher(loaded.begin(), loaded.end()));
    if (at != text.end()) text.replace(at, at + static_cast<long>(loaded.size()), quoted_stamp(own));
    return true;
}

bool RecordRenderer::render(const uint8_t* bytes, std::size_t length, Json::Value& document) {
    std::string text, error;
    return render_text(bytes, length, text, error) && parse_document(text, document, error);
}

bool parse_document(const std::string& text, Json::Value& document, std::string& error) {
    static const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &document, &error);
}

}  // namespace pelhost
