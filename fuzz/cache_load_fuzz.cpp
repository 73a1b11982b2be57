// LoadFromCache followed by 801: arbitrary records.
//
// The whole input is first offered as a cache of its own length. Inputs of 235 bytes or more
// then give a record A (the first 235 bytes) and, from 470 bytes on, a record B (the next 235).
//
// Invariants: a cache of any length but 235 is refused and changes, publishes and stores
// nothing; a record is accepted, published and stored once, equal byte for byte to the cache
// but for update_time, which holds the load's time; 801 reports out_len equal to its text's
// length also when the buffer is one byte short, and the text is a JSON object whose members
// are texts or finite numbers, with every "AlertArray" flag matched by "告警" or "正常" under
// the same name; the document depends on the record alone: A rendered after B equals A
// rendered on a fresh device, the update time aside.
#include <json/reader.h>

#include <cmath>

#include "fuzz/fuzz_device.h"

namespace {

using fuzz::Bytes;

const char kUpdateTimeName[] = "更新时间";

void load_checked(fuzz::Device& d, const uint8_t* record) {
    fuzz::now() += boost::posix_time::seconds(1);
    const std::size_t publications = d.link.publications.size();
    const std::size_t stored = d.link.history.size();
    FUZZ_CHECK(d.device.LoadFromCache(record, static_cast<int>(fuzz::kRecordSize)), "a 235-byte cache was refused");
    FUZZ_CHECK(d.link.publications.size() == publications + 1, "cache load published %zu times",
               d.link.publications.size() - publications);
    FUZZ_CHECK(d.link.history.size() == stored + 1, "cache load stored %zu times", d.link.history.size() - stored);

    const uint8_t* now = d.record();
    FUZZ_CHECK(std::memcmp(now, record, fuzz::kUpdateTimeOffset) == 0,
               "record differs from the cache before update_time");
    const Bytes stamp = fuzz::stamp_of(fuzz::now());
    FUZZ_CHECK(std::memcmp(now + fuzz::kUpdateTimeOffset, stamp.data(), stamp.size()) == 0, "update_time %s",
               fuzz::hex(now + fuzz::kUpdateTimeOffset, fuzz::kUpdateTimeSize).c_str());
    const norv::Publication& p = d.link.publications.back();
    FUZZ_CHECK(p.data_id == kPelmoraDataId && p.bytes == d.record_copy(), "published record differs (id %d)",
               p.data_id);
    FUZZ_CHECK(d.link.history.back() == d.record_copy(), "stored record differs");
}

Json::Value rendered(fuzz::Device& d) {
    const std::string text = d.document_text();

    // One byte short: nothing copied, -1, and still the full length reported.
    std::string small(text.size() - 1, '#');
    int out_len = -1;
    const int result = d.device.DeviceIoControl(801, nullptr, 0, small.data(), static_cast<int>(small.size()), out_len);
    FUZZ_CHECK(result == -1 && out_len == static_cast<int>(text.size()), "801 one byte short: %d, out_len %d of %zu",
               result, out_len, text.size());
    FUZZ_CHECK(small == std::string(text.size() - 1, '#'), "801 wrote into a buffer too small");

    Json::Value parsed;
    FUZZ_CHECK(Json::Reader().parse(text, parsed), "801 text does not parse: %.200s", text.c_str());
    const Json::Value& document = parsed;
    FUZZ_CHECK(document.isObject(), "document is not an object");
    const Json::Value& alerts = document["AlertArray"];
    FUZZ_CHECK(alerts.isObject(), "AlertArray is not an object");
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (it.name() == "AlertArray") continue;
        FUZZ_CHECK(it->isString() || (it->isNumeric() && std::isfinite(it->asDouble())), "member %s: %s",
                   it.name().c_str(), it->toStyledString().c_str());
    }
    for (auto it = alerts.begin(); it != alerts.end(); ++it) {
        FUZZ_CHECK(it->isBool(), "AlertArray member %s is not a flag", it.name().c_str());
        const Json::Value& text_value = document[it.name()];
        FUZZ_CHECK(text_value.isString() && text_value.asString() == (it->asBool() ? "告警" : "正常"),
                   "alarm %s: flag %d, text %s", it.name().c_str(), it->asBool(), text_value.toStyledString().c_str());
    }
    FUZZ_CHECK(document[kUpdateTimeName].isString(), "no update time text");
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size != fuzz::kRecordSize) {
        fuzz::Device d;
        const Bytes before = d.record_copy();
        FUZZ_CHECK(!d.device.LoadFromCache(data, static_cast<int>(size)), "a %zu-byte cache was accepted", size);
        FUZZ_CHECK(!d.device.LoadFromCache(std::string(reinterpret_cast<const char*>(data), size)),
                   "a %zu-byte cache text was accepted", size);
        FUZZ_CHECK(d.record_copy() == before && d.link.publications.empty() && d.link.history.empty(),
                   "a refused cache changed, published or stored something");
    }
    if (size < fuzz::kRecordSize) return 0;

    fuzz::Device fresh;
    load_checked(fresh, data);
    Json::Value a_fresh = rendered(fresh);

    if (size >= 2 * fuzz::kRecordSize) {
        fuzz::Device used;
        load_checked(used, data + fuzz::kRecordSize);
        rendered(used);
        load_checked(used, data);
        Json::Value a_after_b = rendered(used);
        a_fresh.removeMember(kUpdateTimeName);
        a_after_b.removeMember(kUpdateTimeName);
        FUZZ_CHECK(a_after_b == a_fresh, "the document of a record depends on the record rendered before it");
    }
    return 0;
}
