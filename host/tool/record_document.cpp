#include "host/tool/record_document.h"

#include <cstring>

#include "record/pelmora_data.h"
#include "signals/render.h"

namespace pelhost {

bool render_record(const uint8_t* bytes, std::size_t length, Json::Value& document) {
    if (length != pelmora::kRecordSize) return false;
    Pelmora_Data_t record;
    std::memcpy(&record, bytes, sizeof(record));
    namespace signals = pelmora::signals;
    signals::render_unit_signals(record, document);
    char module[sizeof(record.module_data_1)];
    std::memcpy(module, record.module_data_1, sizeof(module));
    signals::render_module_group(module, "", "1", document);
    signals::render_update_time(record, document);
    return true;
}

}  // namespace pelhost
