/*
 * Reads figures about the battery and the output out of a signal document. Everything goes through
 * member, which finds a named entry without failing on a missing one or a value that is no object.
 * document_number and the alarm functions add the type checks, and the battery and overload
 * functions combine their results. A missing number makes a computed figure empty rather than
 * zero, whereas a missing alarm flag counts as not set.
 */
#include "host/view/ups_figures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelhost {

namespace {

constexpr const char* kBatteryLowAlarm = "整机告警位-电池电压低";
constexpr const char* kOverloadAlarms[] = {"整机告警位-过载", "整机告警位-并机过载"};

// The pointer refers into `document`, so it is valid only while that lives unchanged. find
// requires an object or null, hence the check first.
const Json::Value* member(const Json::Value& document, const char* name) {
    if (!document.isObject()) return nullptr;
    return document.find(name, name + std::strlen(name));
}

}  // namespace

std::optional<double> document_number(const Json::Value& document, const char* name) {
    const Json::Value* value = member(document, name);
    if (!value || !value->isNumeric() || value->isBool()) return std::nullopt;
    const double number = value->asDouble();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

bool alarm_flag_set(const Json::Value& document, const char* name) {
    const Json::Value* alerts = member(document, "AlertArray");
    if (!alerts) return false;
    const Json::Value* flag = member(*alerts, name);
    // Only a JSON true counts; a number 1 or a text "true" does not.
    return flag && flag->isBool() && flag->asBool();
}

std::vector<std::string> alarm_flags_set(const Json::Value& document) {
    std::vector<std::string> names;
    const Json::Value* alerts = member(document, "AlertArray");
    if (!alerts || !alerts->isObject()) return names;
    for (auto it = alerts->begin(); it != alerts->end(); ++it)
        if (it->isBool() && it->asBool()) names.push_back(it.name());
    return names;
}

// The positive and negative halves add up: 218.5 V and 217.5 V give 436 V. One half alone gives no
// figure.
std::optional<double> battery_string_volts(const Json::Value& document) {
    const auto plus = document_number(document, "整机数据-正组电池电压");
    const auto minus = document_number(document, "整机数据-负组电池电压");
    if (!plus || !minus) return std::nullopt;
    return *plus + *minus;
}

std::optional<double> battery_string_amps(const Json::Value& document) {
    const auto charge_p = document_number(document, "整机数据-正组电池充电电流");
    const auto charge_n = document_number(document, "整机数据-负组电池充电电流");
    const auto discharge_p = document_number(document, "整机数据-正组电池放电电流");
    const auto discharge_n = document_number(document, "整机数据-负组电池放电电流");
    if (!charge_p || !charge_n || !discharge_p || !discharge_n) return std::nullopt;
    // Currents are averaged over the two halves, not added, and discharge counts negative:
    // charging at 4.0 and 4.2 A gives 4.1, discharging at 10 and 12 A gives -11.
    return (*charge_p + *charge_n) / 2 - (*discharge_p + *discharge_n) / 2;
}

// Either the alarm flag or a short backup time is enough. The document gives minutes and the limit
// is in seconds: with a limit of 300, 4 minutes (240) is low and 5 minutes (300) is not. Without a
// backup time the flag alone decides.
bool battery_low(const Json::Value& document, long runtime_low_s) {
    const auto runtime_min = document_number(document, "整机数据-电池后备时间");
    return alarm_flag_set(document, kBatteryLowAlarm) ||
           (runtime_min && *runtime_min * 60.0 < static_cast<double>(runtime_low_s));
}

bool output_overloaded(const Json::Value& document) {
    return std::any_of(std::begin(kOverloadAlarms), std::end(kOverloadAlarms),
                       [&document](const char* name) { return alarm_flag_set(document, name); });
}

}  // namespace pelhost
