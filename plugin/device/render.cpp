// The signal document: rendered from the record at most once per closed cycle.
#include <cstring>

#include "plugin/device/pelmora.h"

namespace signals = pelmora::signals;

// Called with the document mutex held; true when the document was rendered anew. Every
// close is rendered, even one within the same second as the last render, and the render
// takes the record as it was closed, not as the next cycle is refilling it.
bool Pelmora::render_if_new_cycle() {
    if (closes() == rendered_closes_) return false;
    Pelmora_Data_t record;
    boost::posix_time::ptime closed_at;
    const uint64_t closes = copy_closed_record(record, closed_at);
    doc_cache_.render(record, [&] {
        char module[sizeof(record.module_data_1)];
        std::memcpy(module, record.module_data_1, sizeof(module));
        _pelmora_ModuleData1(module, "", 0, "1");
    });
    // Only a finished render counts: one cut short (out of memory) is made again next time.
    render_time_ = closed_at;
    rendered_closes_ = closes;
    return true;
}

void Pelmora::_pelmora_ModuleData1(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_module_group(data, prefix, index_text, doc_cache_.members());
}

void Pelmora::_pelmora_BatteryV(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_battery_voltage(data, prefix, index_text, doc_cache_.members());
}

void Pelmora::_pelmora_BatteryT(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_battery_temperature(data, prefix, index_text, doc_cache_.members());
}

void Pelmora::_pelmora_BatteryR(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_battery_resistance(data, prefix, index_text, doc_cache_.members());
}

void Pelmora::_pelmora_BatteryInfo(char* data, const char* prefix, int index, const char* index_text) {
    _pelmora_BatteryV(data, prefix, index, index_text);
    _pelmora_BatteryT(data + 2, prefix, index, index_text);
    _pelmora_BatteryR(data + 4, prefix, index, index_text);
}
