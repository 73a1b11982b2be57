// Alarm evaluation at the close of a cycle: the whole-unit rules and the group walkers.
#include <cstring>
#include <string>

#include "plugin/device/pelmora.h"
#include "plugin/device/unit_rules.h"

namespace alarms = pelmora::alarms;

// Built from the record being handed over, which the next cycle may already be refilling.
void Pelmora::RunCheckThreshold() {
    const Pelmora_Data_t& record = closing_record();
    if (alarms::unit_rules_enabled(b_mode_)) {
        const std::string code = alarms::kRuleCode;
        alarms::for_each_unit_rule(record, [this, &code](const char* name, bool state) {
            const std::string signal = name;
            CheckThresholdBool(2, code, code, signal, signal, state, rule_seq_);
            rule_seq_ = static_cast<uint16_t>(rule_seq_ + 1);
        });
    }
    char module[sizeof(record.module_data_1)];
    std::memcpy(module, record.module_data_1, sizeof(module));
    _pelmora_ModuleData1_alert(module, "", 0, "1");
}

// No group of this device raises an alarm of its own: a walker only steps over its group.
int Pelmora::_pelmora_ModuleData1_alert(char*, const char*, int, const char*) { return 42; }
int Pelmora::_pelmora_BatteryV_alert(char*, const char*, int, const char*) { return 2; }
int Pelmora::_pelmora_BatteryT_alert(char*, const char*, int, const char*) { return 2; }
int Pelmora::_pelmora_BatteryR_alert(char*, const char*, int, const char*) { return 2; }

int Pelmora::_pelmora_BatteryInfo_alert(char* data, const char* prefix, int index, const char* index_text) {
    _pelmora_BatteryV_alert(data, prefix, index, index_text);
    _pelmora_BatteryT_alert(data + 2, prefix, index, index_text);
    _pelmora_BatteryR_alert(data + 4, prefix, index, index_text);
    return 6;
}
