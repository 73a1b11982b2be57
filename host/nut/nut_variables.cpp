/*
 * Turns one JSON document of a UPS's signals into the sorted name and value pairs that a NUT
 * client lists. The status is worked out first, because the battery's charger state is read from
 * its tokens. Measurements with a NUT name of their own, aggregates over the phases and the active
 * alarms follow, and whatever signals remain go out under an experimental prefix. All of it
 * gathers in one map, so a name has one value. Without a document only the fixed values and a
 * waiting status are given.
 */
#include "host/nut/nut_variables.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "host/base/number_text.h"
#include "host/view/headline.h"
#include "host/view/signal_units.h"
#include "host/view/ups_figures.h"

namespace pelhost {

namespace {

// Whole-unit measurements with a NUT name of their own, value for value (the unit converted
// where NUT's differs: kW to W, minutes to seconds). Phases A, B and C are L1, L2 and L3.
// clang-format off
constexpr std::pair<const char*, const char*> kNamed[] = {
    {"整机数据-输入A相电压",       "input.L1-N.voltage"},
    {"整机数据-输入B相电压",       "input.L2-N.voltage"},
    {"整机数据-输入C相电压",       "input.L3-N.voltage"},
    {"整机数据-输入频率",          "input.frequency"},
    {"整机数据-输入A相电流",       "input.L1.current"},
    {"整机数据-输入B相电流",       "input.L2.current"},
    {"整机数据-输入C相电流",       "input.L3.current"},
    {"整机数据-输入A相功率因数",   "input.L1.powerfactor"},
    {"整机数据-输入B相功率因数",   "input.L2.powerfactor"},
    {"整机数据-输入C相功率因数",   "input.L3.powerfactor"},
    {"整机数据-输入A相负载峰值比", "input.L1.crestfactor"},
    {"整机数据-输入B相负载峰值比", "input.L2.crestfactor"},
    {"整机数据-输入C相负载峰值比", "input.L3.crestfactor"},
    {"整机数据-输出A相电压",       "output.L1-N.voltage"},
    {"整机数据-输出B相电压",       "output.L2-N.voltage"},
    {"整机数据-输出C相电压",       "output.L3-N.voltage"},
    {"整机数据-输出频率",          "output.frequency"},
    {"整机数据-输出A相电流",       "output.L1.current"},
    {"整机数据-输出B相电流",       "output.L2.current"},
    {"整机数据-输出C相电流",       "output.L3.current"},
    {"整机数据-输出A相有功功率",   "output.L1.realpower"},
    {"整机数据-输出B相有功功率",   "output.L2.realpower"},
    {"整机数据-输出C相有功功率",   "output.L3.realpower"},
    {"整机数据-输出A相负载率",     "output.L1.power.percent"},
    {"整机数据-输出B相负载率",     "output.L2.power.percent"},
    {"整机数据-输出C相负载率",     "output.L3.power.percent"},
    {"整机数据-旁路A相电压",       "input.bypass.L1-N.voltage"},
    {"整机数据-旁路B相电压",       "input.bypass.L2-N.voltage"},
    {"整机数据-旁路C相电压",       "input.bypass.L3-N.voltage"},
    {"整机数据-旁路频率",          "input.bypass.frequency"},
    {"整机数据-电池容量率",        "battery.charge"},
    {"整机数据-电池后备时间",      "battery.runtime"},
    {"整机数据-电池温度",          "battery.temperature"},
    {"整机数据-环境温度",          "ambient.temperature"},
};

// The document's texts (two-state, four-state and enumerated, alarm flags) as ASCII words.
constexpr std::pair<const char*, const char*> kTexts[] = {
    {"告警", "alarm"},           {"正常", "normal"},
    {"闭合", "closed"},          {"断开", "open"},
    {"在位", "present"},         {"不在位", "absent"},
    {"未自检", "idle"},          {"自检中", "testing"},        {"自检", "testing"},        {"电池自检中", "testing"},
    {"未充电", "not-charging"},  {"电池充电", "charging"},     {"充电", "charging"},
    {"未均充", "not-boost"},     {"均充", "boost"},            {"浮充", "float"},
    {"停止", "stopped"},         {"工作", "working"},          {"不工作", "not-working"},
    {"不限流", "not-limited"},   {"未限流", "not-limited"},    {"限流", "limited"},        {"限流状态", "limited"},
    {"电池供电", "battery"},     {"输入供电", "input"},
    {"关机", "off"},             {"软启动", "soft-start"},     {"启动完毕未供电", "started-not-supplying"},
    {"正常供电中", "supplying"},
    {"无状态", "none"},          {"逆变供电", "inverter"},     {"旁路供电", "bypass"},     {"均不供电", "neither"},
    {"无效", "inactive"},        {"有效", "active"},           {"状态无效", "inactive"},   {"状态有效", "active"},
    {"紧急关机", "emergency-off"}, {"紧急关机状态", "emergency-off"},
    {"未计算", "not-computed"},  {"已计算", "computed"},
    {"未注册", "unregistered"},  {"已注册", "registered"},
    {"未接入", "not-connected"}, {"已接入", "connected"},
    {"通讯无", "no-link"},       {"通讯联机", "online"},
    {"初始化", "initializing"},  {"待机状态", "standby"},      {"无输出状态", "no-output"}, {"旁路状态", "bypass"},
    {"市电状态", "mains"},       {"电池状态", "battery"},      {"电池自检状态", "battery-test"},
    {"逆变启动中", "inverter-starting"}, {"经济模式", "eco"},  {"EPO状态", "epo"},
    {"维护旁路模式", "maintenance-bypass"}, {"故障模式", "fault"},
    {"无效值", "invalid"},
};
// clang-format on

const Json::Value* member(const Json::Value& document, const char* name) {
    // JsonCpp's find throws on a value that is neither object nor null, hence the check. A missing
    // member gives null, and the lookup adds nothing to the document.
    if (!document.isObject()) return nullptr;
    return document.find(name, name + std::strlen(name));
}

std::optional<double> number_of(const Json::Value& document, const char* name) {
    return document_number(document, name);
}

// A missing or non-text signal gives the empty string, so a comparison with a state's text is
// simply false.
std::string text_of(const Json::Value& document, const char* name) {
    const Json::Value* value = member(document, name);
    return value && value->isString() ? value->asString() : std::string();
}

// The charger on (整机状态位-电池充电) and either boost charging a group (均充) or holding its
// float voltage (浮充) over a battery not yet full. A full battery on float is kept, not charged.
bool charger_on(const Json::Value& document) { return text_of(document, "整机状态位-电池充电") == "充电"; }

// One group in boost is enough.
bool boost_charging(const Json::Value& document) {
    return text_of(document, "整机状态位-正组电池均浮充") == "均充" ||
           text_of(document, "整机状态位-负组电池均浮充") == "均充";
}

// With the charger on, a charge of 97 counts as charging and 100 on float does not, but 100 during
// boost does. An unknown charge is taken as not full.
bool charging(const Json::Value& document) {
    if (!charger_on(document)) return false;
    const auto charge = number_of(document, "整机数据-电池容量率");
    return boost_charging(document) || !charge || *charge < 100;
}

// A value as the document shows it, in NUT's unit.
std::string value_text(const char* signal, const Json::Value& value) {
    // Conversion starts from the text as shown, and a signal without a unit keeps that text
    // unchanged.
    std::string shown = number_text(value);
    const SignalUnit* unit = unit_of_signal(signal);
    // Per cent stays per cent in NUT, and the rest is in its base unit already.
    if (unit && (std::strcmp(unit->symbol, "kW") == 0 || std::strcmp(unit->symbol, "min") == 0))
        return base_unit_text(*unit, shown);
    return shown;
}

// A worked-out value: fixed notation, at most two decimals, no trailing zeros.
std::string derived_text(double value, int places = 2) {
    // printf would write "nan" or "inf", which a client cannot read as a number.
    if (!std::isfinite(value)) return "0";
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", places, value);
    std::string out = text;
    // With two places, 230.50 becomes "230.5" and 230.00 becomes "230". The test for a point
    // matters when `places` is 0: without it "3400" would lose its zeros and read "34".
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    // A small negative such as -0.001 prints as "-0.00", which the trimming above leaves as "-0".
    if (out == "-0") out = "0";
    return out;
}

// The values of three phases that the document has, as numbers in NUT's unit.
std::vector<double> phases(const Json::Value& document, const char* const (&names)[3]) {
    // A phase that is missing or not a number is left out, so the result may hold fewer than three
    // values, and a position in it does not tell which phase it is.
    std::vector<double> values;
    for (const char* name : names) {
        const Json::Value* value = member(document, name);
        if (!value || !value->isNumeric() || value->isBool()) continue;
        // Read back from the converted text, so that aggregates share the unit of the per-phase
        // variables: watts, not kilowatts.
        const std::string text = value_text(name, *value);
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && std::isfinite(number)) values.push_back(number);
    }
    return values;
}

// Needs at least one value, since it divides by the count; callers test for an empty list first.
double mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

// Collects the variables by name; setting a name again replaces its value.
class Variables {
public:
    void set(std::string name, std::string value) { map_[std::move(name)] = std::move(value); }

    // Moves the values out, so it can be called only on an object that is given up, as in
    // std::move(vars).sorted(). The map orders by byte, where "input.L1.current" comes before
    // "input.bypass.frequency" because capitals sort first; sorting again without case puts the
    // bypass first. Names that differ only in case keep the map's order.
    std::vector<NutVariable> sorted() && {
        std::vector<NutVariable> list;
        list.reserve(map_.size());
        for (auto& [name, value] : map_) list.push_back({name, std::move(value)});
        std::stable_sort(list.begin(), list.end(), [](const NutVariable& a, const NutVariable& b) {
            return ::strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
        });
        return list;
    }

private:
    std::map<std::string, std::string> map_;
};

// Needs no document, so these are served while the first one is still awaited. An empty maker or
// model is left out rather than served blank. The runtime limit published here is the one
// nut_status uses to judge a low battery.
void add_fixed(Variables& vars, const NutUnitInfo& info) {
    vars.set("device.type", "ups");
    if (!info.mfr.empty()) vars.set("device.mfr", info.mfr);
    if (!info.model.empty()) vars.set("device.model", info.model);
    vars.set("driver.name", "pelmora-host");
    vars.set("driver.version", info.driver_version);
    vars.set("battery.runtime.low", std::to_string(info.runtime_low_s));
}

// An aggregate is set only if at least one of its phases has a value; the phase counts are fixed
// at three.
void add_aggregates(Variables& vars, const Json::Value& document) {
    constexpr const char* kInputVolts[3] = {"整机数据-输入A相电压", "整机数据-输入B相电压", "整机数据-输入C相电压"};
    constexpr const char* kOutputVolts[3] = {"整机数据-输出A相电压", "整机数据-输出B相电压", "整机数据-输出C相电压"};
    constexpr const char* kOutputAmps[3] = {"整机数据-输出A相电流", "整机数据-输出B相电流", "整机数据-输出C相电流"};
    constexpr const char* kOutputWatts[3] = {"整机数据-输出A相有功功率", "整机数据-输出B相有功功率",
                                             "整机数据-输出C相有功功率"};
    constexpr const char* kOutputLoads[3] = {"整机数据-输出A相负载率", "整机数据-输出B相负载率",
                                             "整机数据-输出C相负载率"};
    vars.set("input.phases", "3");
    vars.set("input.bypass.phases", "3");
    vars.set("output.phases", "3");
    // Phase to neutral, averaged over the phases, as NUT aggregates a three-phase value.
    if (const auto v = phases(document, kInputVolts); !v.empty()) vars.set("input.voltage", derived_text(mean(v)));
    if (const auto v = phases(document, kOutputVolts); !v.empty()) vars.set("output.voltage", derived_text(mean(v)));
    // Kept beyond its own variable, since the apparent power below needs the currents again.
    const auto amps = phases(document, kOutputAmps);
    if (!amps.empty()) vars.set("output.current", derived_text(mean(amps)));
    // The most loaded phase, not the mean: 40, 65 and 50 per cent give 65, as the mean of about 52
    // would hide the phase nearest its limit.
    if (const auto v = phases(document, kOutputLoads); !v.empty())
        vars.set("ups.load", derived_text(*std::max_element(v.begin(), v.end())));
    if (const auto v = phases(document, kOutputWatts); !v.empty()) {
        // Power adds up over the phases, unlike voltage and current: 1200, 800 and 1000 W give
        // 3000.
        double sum = 0;
        for (const double watts : v) sum += watts;
        vars.set("ups.realpower", derived_text(sum));
    }
    // The UPS's own temperature: its power module's hotter side, rectifier or inverter.
    const auto rectifier = number_of(document, "模块1-整流温度");
    const auto inverter = number_of(document, "模块1-逆变温度");
    if (rectifier || inverter)
        vars.set("ups.temperature",
                 derived_text(std::max(rectifier.value_or(*inverter), inverter.value_or(*rectifier))));
    // Apparent power: each phase's voltage times its current.
    const auto volts = phases(document, kOutputVolts);
    // All three of both are required because values are paired by position: with A's voltage and
    // B's current missing, both lists would hold two values and pair B's volts with A's amps. For
    // 230 V at 5 A, 231 V at 4 A and 229 V at 6 A the sum is 3448.
    if (volts.size() == 3 && amps.size() == 3) {
        double va = 0;
        for (std::size_t i = 0; i < 3; ++i) va += volts[i] * amps[i];
        vars.set("ups.power", derived_text(va, 0));
    }
}

// The two battery groups are in series: the string's voltage is their sum, its current (the
// same through both) their mean, positive while charging and negative while discharging.
void add_battery(Variables& vars, const Json::Value& document, const std::string& status) {
    // Left out, not set to zero, when the document gives no figure; the same holds for the
    // current.
    if (const auto volts = battery_string_volts(document)) vars.set("battery.voltage", derived_text(*volts));
    if (const auto amps = battery_string_amps(document)) vars.set("battery.current", derived_text(*amps));

    // "CHRG" is also the end of "DISCHRG", so the blanks on both sides make the search match whole
    // tokens, even the first and last. With neither token present, a charger that is on means a
    // full battery held on float.
    const std::string padded = " " + status + " ";
    if (padded.find(" DISCHRG ") != std::string::npos)
        vars.set("battery.charger.status", "discharging");
    else if (padded.find(" CHRG ") != std::string::npos)
        vars.set("battery.charger.status", "charging");
    else if (charger_on(document))
        vars.set("battery.charger.status", "floating");
    else
        vars.set("battery.charger.status", "resting");
}

}  // namespace

// A text from the table gives its word; otherwise printable ASCII passes unchanged, the empty text
// included, and the rest becomes "unknown". Control characters are kept out too, since a line
// break inside a value would split a line of the protocol.
std::string nut_text(const std::string& text) {
    for (const auto& [chinese, word] : kTexts)
        if (text == chinese) return word;
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of UTF-8 text are negative; the cast makes the range
        // test mean the same everywhere.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    });
    return ascii ? text : "unknown";
}

// Tokens are joined by single blanks: on mains with the battery charging gives "OL CHRG", on
// battery and low gives "OB DISCHRG LB", on bypass begins "OL BYPASS". A supply that matches none
// of the texts adds no supply token, so the result can be empty.
std::string nut_status(const Json::Value& document, long runtime_low_s) {
    std::vector<std::string> tokens;
    // Compared word for word below: changing these texts in headline_of without changing them here
    // would silently lose OL, OB or OFF.
    const std::string supply = headline_of(document).supply;
    const bool on_battery = supply == "on battery";
    if (supply == "on mains" || supply == "on bypass") tokens.emplace_back("OL");
    if (on_battery) tokens.emplace_back("OB");
    if (supply == "off") tokens.emplace_back("OFF");
    if (supply == "on bypass") tokens.emplace_back("BYPASS");
    // On battery the charger is not asked, so CHRG and DISCHRG never appear together.
    if (on_battery)
        tokens.emplace_back("DISCHRG");
    else if (charging(document))
        tokens.emplace_back("CHRG");
    // Asked whatever the supply is. upsmon treats a UPS as critical when OB and LB stand together,
    // so this token decides when servers shut down.
    if (battery_low(document, runtime_low_s)) tokens.emplace_back("LB");
    if (output_overloaded(document)) tokens.emplace_back("OVER");
    // One flag that is true is enough; entries that are not booleans are ignored, as in the list
    // of alarms in nut_variables.
    const Json::Value* alerts = member(document, "AlertArray");
    if (alerts && alerts->isObject() && std::any_of(alerts->begin(), alerts->end(), [](const Json::Value& flag) {
            return flag.isBool() && flag.asBool();
        }))
        tokens.emplace_back("ALARM");
    std::string status;
    for (const std::string& token : tokens) status += (status.empty() ? "" : " ") + token;
    return status;
}

std::vector<NutVariable> nut_variables(const Json::Value* document, const NutUnitInfo& info, const AsciiNamer& namer) {
    Variables vars;
    add_fixed(vars, info);
    // No measurement is given here, so a client sees that data is awaited instead of taking zeros
    // for readings.
    if (!document || !document->isObject()) {
        vars.set("ups.status", "WAIT");
        return std::move(vars).sorted();
    }
    const std::string status = nut_status(*document, info.runtime_low_s);
    vars.set("ups.status", status);

    std::set<std::string> named;
    for (const auto& [signal, name] : kNamed) {
        // Noted even if the value is missing or not a number, so that such a signal does not turn
        // up again under the experimental prefix.
        named.insert(signal);
        if (const Json::Value* value = member(*document, signal); value && value->isNumeric() && !value->isBool())
            vars.set(name, value_text(signal, *value));
    }
    add_aggregates(vars, *document);
    add_battery(vars, *document, status);

    std::string alarms;
    if (const Json::Value* alerts = member(*document, "AlertArray"); alerts && alerts->isObject())
        for (auto it = alerts->begin(); it != alerts->end(); ++it) {
            if (!it->isBool() || !it->asBool()) continue;
            // A name that comes back empty is left out, so the status can hold ALARM while
            // ups.alarm is absent.
            const std::string ascii = namer(it.name());
            if (!ascii.empty()) alarms += (alarms.empty() ? "" : " ") + ascii;
        }
    if (!alarms.empty()) vars.set("ups.alarm", alarms);

    // Every other signal as it is, under its ASCII name.
    for (auto it = document->begin(); it != document->end(); ++it) {
        const std::string signal = it.name();
        // Skips only what was handled by name above. Signals that merely fed a derived value, such
        // as the charger's state or the module's temperatures, still appear here as well.
        if (signal == "AlertArray" || named.count(signal) > 0) continue;
        const std::string ascii = namer(signal);
        if (ascii.empty()) continue;
        // Numbers keep the document's unit here: a kW signal stays in kW, unlike those with a NUT
        // name. Null, arrays and nested objects have no single value and are skipped.
        std::string value;
        if (it->isString())
            value = nut_text(it->asString());
        else if (it->isBool())
            value = it->asBool() ? "1" : "0";
        else if (it->isNumeric())
            value = number_text(*it);
        else
            continue;
        // The prefix keeps these apart from the standard names set above. If two signals get the
        // same ASCII name, the later one stays.
        vars.set("experimental.pelmora." + ascii, value);
    }
    return std::move(vars).sorted();
}

}  // namespace pelhost
