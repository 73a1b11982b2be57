// Alarm signals of one unit that are the same alarm: the whole unit's and its modules' (the
// unit's "整机告警位-市电电压异常" and module 1's "模块1-整流模块市电电压异常"), shown once with
// where they come from. The document and /metrics keep every signal.
#pragma once

#include <string>
#include <vector>

namespace pelhost {

// "模块12-..." gives "模块12-"; "" for a name that is not a module's.
std::string module_prefix(const std::string& name);

// Alarm signals that are the same alarm, told apart by where they come from.
struct AlarmGroup {
    std::string name;                  // the unit's signal name when it is a source, else the first one's
    std::vector<std::string> sources;  // "unit", "module 1", ...; a signal of neither: its own name
    std::vector<std::string> signals;  // every signal name, in the order of `sources`
};

// "市电电压异常" for "整机告警位-市电电压异常" and for "模块1-整流模块市电电压异常" (and
// "…-逆变模块…"); any other name is its own key.
std::string alarm_key(const std::string& signal);
// "unit", "module 1", or the signal's own name for a signal of neither.
std::string alarm_source(const std::string& signal);

// The active alarm signals grouped, in the order their first signal came; the unit first
// among a group's sources.
std::vector<AlarmGroup> group_alarms(const std::vector<std::string>& active);
// "整机告警位-市电电压异常 (unit, module 1)"; a group of one signal: its name.
std::string alarm_group_text(const AlarmGroup& group);

}  // namespace pelhost
