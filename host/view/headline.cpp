/*
 * Reduces a document to the few values of a headline and words them as one line. headline_of looks
 * members up by their full Chinese names through helpers that treat a missing or wrongly typed
 * member as absent, so a partial document still gives a headline. headline_text then joins what is
 * present with the link text, which the caller supplies separately.
 */
#include "host/view/headline.h"

#include <algorithm>
#include <cmath>

#include "host/base/number_text.h"
#include "host/view/alarm_groups.h"

namespace pelhost {

namespace {

// The pointer belongs to `document`, and null means no such member. The object test comes first
// because JsonCpp's find accepts only objects and null.
const Json::Value* member(const Json::Value& document, const char* name) {
    if (!document.isObject()) return nullptr;
    return document.find(name, name + std::char_traits<char>::length(name));
}

// Empty for a missing or non-text member, which matches none of the status texts compared below.
std::string text_of(const Json::Value& document, const char* name) {
    const Json::Value* value = member(document, name);
    return value && value->isString() ? value->asString() : std::string();
}

std::optional<double> number_of(const Json::Value& document, const char* name) {
    const Json::Value* value = member(document, name);
    if (!value || !value->isNumeric() || value->isBool()) return std::nullopt;
    return value->asDouble();
}

// A percentage or minutes as a person reads them: whole numbers without a fraction.
std::string amount(double value) { return float_text(static_cast<float>(value)); }

}  // namespace

Headline headline_of(const Json::Value& document) {
    Headline headline;
    // Whole-unit status word 30081 bits 7-8 says which path feeds the output; 30083 bit 10
    // whether the rectifier side runs from the input or from the battery.
    const std::string path = text_of(document, "整机状态位-UPS供电状态");
    // The mode counts only while the inverter feeds the output; bypass and off are settled by the
    // path alone. An inverter path with any other mode leaves the supply at "unknown".
    const std::string mode = text_of(document, "整机状态位-输入供电模式");
    if (path == "旁路供电")
        headline.supply = "on bypass";
    else if (path == "均不供电")
        headline.supply = "off";
    else if (path == "逆变供电" && mode == "电池供电")
        headline.supply = "on battery";
    else if (path == "逆变供电" && mode == "输入供电")
        headline.supply = "on mains";

    for (const char* phase : {"整机数据-输出A相负载率", "整机数据-输出B相负载率", "整机数据-输出C相负载率"}) {
        const auto load = number_of(document, phase);
        // The first phase found seeds the maximum. Loads of 35, absent and 41 give 35, 35 and then
        // 41; with no phase at all the value stays unset and not zero.
        if (load) headline.load_percent = std::max(headline.load_percent.value_or(*load), *load);
    }
    headline.battery_percent = number_of(document, "整机数据-电池容量率");
    headline.backup_minutes = number_of(document, "整机数据-电池后备时间");
    // The same alarm of the whole unit and of its modules counts once.
    std::vector<std::string> active;
    if (const Json::Value* alerts = member(document, "AlertArray"); alerts && alerts->isObject())
        for (auto it = alerts->begin(); it != alerts->end(); ++it)
            if (it->isBool() && it->asBool()) active.push_back(it.name());
    headline.alarms = group_alarms(active).size();
    return headline;
}

// An age equal to the limit already counts as no answer. With a limit of 60, 59.9 gives "link ok"
// and 70.9 gives "no answer for 70 s", the fraction being cut.
std::string link_text(std::optional<double> last_cycle_age_s, double stale_after_s) {
    if (!last_cycle_age_s) return "no answer yet";
    if (*last_cycle_age_s < stale_after_s) return "link ok";
    return "no answer for " + std::to_string(static_cast<long long>(std::floor(*last_cycle_age_s))) + " s";
}

// The supply, the alarm count and the link are always written, and `add` puts the separator before
// each part, so the supply has to come first.
std::string headline_text(const Headline& headline, const std::string& link) {
    std::string out = headline.supply;
    const auto add = [&out](const std::string& part) { out += " · " + part; };
    if (headline.load_percent) add("load " + amount(*headline.load_percent) + " %");
    if (headline.battery_percent) add("battery " + amount(*headline.battery_percent) + " %");
    if (headline.backup_minutes) add(amount(*headline.backup_minutes) + " min");
    add(headline.alarms == 0 ? "no alarms"
                             : std::to_string(headline.alarms) + (headline.alarms == 1 ? " alarm" : " alarms"));
    add(link);
    return out;
}

}  // namespace pelhost
