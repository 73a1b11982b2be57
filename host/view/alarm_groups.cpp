/*
 * Reduces each active signal to a key, the alarm without its origin, and a source, the unit or a
 * module, then merges signals with equal keys into one group. group_alarms does the merging with
 * alarm_key and alarm_source, which both rely on module_prefix to recognise a module.
 * alarm_group_text then prints a group on one line.
 */
#include "host/view/alarm_groups.h"

#include <algorithm>
#include <cstring>

namespace pelhost {

namespace {

constexpr const char* kUnitAlarmPrefix = "整机告警位-";
// A module's alarm bits are named after the half of the module that raises them.
constexpr const char* kModuleHalves[] = {"整流模块", "逆变模块"};
constexpr const char* kModuleWord = "模块";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

}  // namespace

// "模块1-..." → "模块1-": modules come and go with the UPS's build, so any number is one.
std::string module_prefix(const std::string& name) {
    if (!starts_with(name, kModuleWord)) return {};
    std::size_t at = std::strlen(kModuleWord);
    const std::size_t digits = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    if (at == digits || at >= name.size() || name[at] != '-') return {};
    return name.substr(0, at + 1);
}

// "模块2-逆变模块过载" loses "模块2-" and then "逆变模块", leaving "过载", the same key as "整机告警位-过载".
std::string alarm_key(const std::string& signal) {
    if (starts_with(signal, kUnitAlarmPrefix)) return signal.substr(std::strlen(kUnitAlarmPrefix));
    const std::string module = module_prefix(signal);
    if (module.empty()) return signal;
    std::string rest = signal.substr(module.size());
    // A name that ends right after the half keeps it, since removing it would leave an empty key.
    for (const char* half : kModuleHalves)
        if (starts_with(rest, half) && rest.size() > std::strlen(half)) return rest.substr(std::strlen(half));
    return rest;
}

std::string alarm_source(const std::string& signal) {
    if (starts_with(signal, kUnitAlarmPrefix)) return "unit";
    const std::string module = module_prefix(signal);
    if (module.empty()) return signal;
    // For "模块12-" this takes 9 - 6 - 1 = 2 bytes from offset 6: "12".
    return "module " + module.substr(std::strlen(kModuleWord), module.size() - std::strlen(kModuleWord) - 1);
}

std::vector<AlarmGroup> group_alarms(const std::vector<std::string>& active) {
    std::vector<AlarmGroup> groups;
    // keys[i] is the key of groups[i], so both vectors must grow together.
    std::vector<std::string> keys;
    for (const std::string& signal : active) {
        const std::string key = alarm_key(signal);
        const std::string source = alarm_source(signal);
        auto found = std::find(keys.begin(), keys.end(), key);
        if (found == keys.end()) {
            keys.push_back(key);
            groups.push_back({signal, {source}, {signal}});
            continue;
        }
        AlarmGroup& group = groups[static_cast<std::size_t>(found - keys.begin())];
        // The unit first: its signal names the group.
        if (source == "unit") {
            // The name, source and signal move to the front together, which keeps `signals` in the
            // order of `sources`. Modules are appended as they come.
            group.name = signal;
            group.sources.insert(group.sources.begin(), source);
            group.signals.insert(group.signals.begin(), signal);
        } else {
            group.sources.push_back(source);
            group.signals.push_back(signal);
        }
    }
    return groups;
}

std::string alarm_group_text(const AlarmGroup& group) {
    // One signal's name says whose it is.
    if (group.signals.size() <= 1) return group.name;
    return group.name + " (" + joined(group.sources) + ")";
}

}  // namespace pelhost
