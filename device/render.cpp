// The signal document: rendered from the record at most once per closed cycle.
#include <cstring>
#include <mutex>

#include "device/pelmora.h"
#include "signals/render.h"

namespace signals = pelmora::signals;

// Called with the document mutex held; true when the document was rendered anew.
bool Pelmora::render_if_new_cycle() {
    Pelmora_Data_t record;
    {
        // A consistent picture: the poll path never writes half a block under a render.
        std::lock_guard<std::mutex> lock(record_mutex_);
        if (update_time_ == render_time_) return false;
        render_time_ = update_time_;
        std::memcpy(&record, &data_, sizeof(record));
    }

    signals::render_unit_signals(record, signal_doc_);
    char module[sizeof(record.module_data_1)];
    std::memcpy(module, record.module_data_1, sizeof(module));
    _pelmora_ModuleData1(module, "", 0, "1");
    signals::render_update_time(record, signal_doc_);
    return true;
}

void Pelmora::_pelmora_ModuleData1(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_module_group(data, prefix, index_text, signal_doc_);
}

void Pelmora::_pelmora_BatteryV(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_battery_voltage(data, prefix, index_text, signal_doc_);
}

void Pelmora::_pelmora_BatteryT(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_battery_temperature(data, prefix, index_text, signal_doc_);
}

void Pelmora::_pelmora_BatteryR(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_battery_resistance(data, prefix, index_text, signal_doc_);
}

void Pelmora::_pelmora_BatteryInfo(char* data, const char* prefix, int index, const char* index_text) {
    _pelmora_BatteryV(data, prefix, index, index_text);
    _pelmora_BatteryT(data + 2, prefix, index, index_text);
    _pelmora_BatteryR(data + 4, prefix, index, index_text);
}
