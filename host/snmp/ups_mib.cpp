/*
 * Turns one reading of a UPS into UPS-MIB objects, a map from OID to typed value, and into the set
 * of alarms that hold. ups_alarms judges link, supply, battery, load and flags, and add_ups_values
 * writes identity and measurements, drawing its battery status from those same alarms.
 * AlarmTable::update compares the set with the rows it keeps and returns the differences, from
 * which the agent makes traps; add_values then writes the rows into the same map. Only the table
 * carries state from one reading to the next, so update has to run before add_values.
 */
#include "host/snmp/ups_mib.h"

#include <algorithm>
#include <cmath>

#include "host/view/alarm_groups.h"
#include "host/view/headline.h"
#include "host/view/ups_figures.h"

namespace pelhost {

namespace {

constexpr long long kMaxInteger = 2147483647;  // of INTEGER
constexpr unsigned long kMaxAlarmId = 2147483647;

// The alarm flags (by alarm_key, so that a module's counts with the unit's) that stand for a
// well-known alarm; every other flag set is a general fault.
struct FlagAlarm {
    // Looked for anywhere in the key, not compared whole, so a short part such as 风扇 takes in
    // every key that contains it.
    const char* key_part;
    UpsAlarm alarm;
};
// clang-format off
constexpr FlagAlarm kFlagAlarms[] = {
    {"市电电压异常",   UpsAlarm::input_bad},
    {"市电频率异常",   UpsAlarm::input_bad},
    {"输入电压相序反", UpsAlarm::input_bad},
    {"输入缺零",       UpsAlarm::input_bad},
    {"旁路超跟踪",     UpsAlarm::bypass_bad},
    {"旁路超保护",     UpsAlarm::bypass_bad},
    {"旁路反序",       UpsAlarm::bypass_bad},
    {"过载",           UpsAlarm::output_overload},
    {"过温",           UpsAlarm::temperature_bad},
    {"充电器故障",     UpsAlarm::charger_failed},
    {"风扇",           UpsAlarm::fan_failure},
    {"熔丝断",         UpsAlarm::fuse_failure},
    {"电池电压低",     UpsAlarm::low_battery},
};
// clang-format on

std::optional<UpsAlarm> alarm_of_flag(const std::string& flag) {
    const std::string key = alarm_key(flag);
    // The first match wins, so the order of kFlagAlarms decides for a key that contains two of the
    // parts.
    for (const FlagAlarm& one : kFlagAlarms)
        if (key.find(one.key_part) != std::string::npos) return one.alarm;
    return std::nullopt;
}

const char* const kPhaseInputVolts[3] = {"整机数据-输入A相电压", "整机数据-输入B相电压", "整机数据-输入C相电压"};
const char* const kPhaseInputAmps[3] = {"整机数据-输入A相电流", "整机数据-输入B相电流", "整机数据-输入C相电流"};
const char* const kPhaseInputFactors[3] = {"整机数据-输入A相功率因数", "整机数据-输入B相功率因数",
                                           "整机数据-输入C相功率因数"};
const char* const kPhaseOutputVolts[3] = {"整机数据-输出A相电压", "整机数据-输出B相电压", "整机数据-输出C相电压"};
const char* const kPhaseOutputAmps[3] = {"整机数据-输出A相电流", "整机数据-输出B相电流", "整机数据-输出C相电流"};
const char* const kPhaseOutputKilowatts[3] = {"整机数据-输出A相有功功率", "整机数据-输出B相有功功率",
                                              "整机数据-输出C相有功功率"};
const char* const kPhaseOutputLoads[3] = {"整机数据-输出A相负载率", "整机数据-输出B相负载率", "整机数据-输出C相负载率"};
const char* const kPhaseBypassVolts[3] = {"整机数据-旁路A相电压", "整机数据-旁路B相电压", "整机数据-旁路C相电压"};

// Writes into a map it only borrows, so it must not outlive that map. A second write to the same
// OID replaces the first.
class Values {
public:
    explicit Values(MibValues& values) : values_(values) {}

    // Stores the number unclamped; a caller with a reading of unknown size goes through scaled
    // instead.
    void integer(std::initializer_list<unsigned long> at, long long number,
                 MibValue::Type type = MibValue::Type::integer) {
        MibValue value;
        value.type = type;
        value.number = number;
        values_[mib_oid(at)] = std::move(value);
    }
    // The limit counts bytes, as substr does, not characters.
    void text(std::initializer_list<unsigned long> at, const std::string& text, std::size_t most) {
        MibValue value;
        value.type = MibValue::Type::text;
        value.text = text.substr(0, most);
        values_[mib_oid(at)] = std::move(value);
    }
    // A reading of the document times `scale`, rounded to a whole number; nothing when the
    // document lacks it.
    void scaled(std::initializer_list<unsigned long> at, std::optional<double> reading, double scale,
                long long least = 0, long long most = kMaxInteger) {
        // An absent reading leaves its OID out of the map, so GET answers with an exception and
        // GETNEXT steps over it, rather than either giving a false zero.
        if (!reading) return;
        const double number = std::round(*reading * scale);
        // Converting NaN or infinity to an integer is undefined, so such a reading is treated as
        // absent.
        if (!std::isfinite(number)) return;
        // With the default range a negative reading is served as 0; a signed quantity has to pass
        // its own lower bound. A load of 230 with the range 0 to 200 is served as 200.
        integer(at, std::clamp(static_cast<long long>(number), least, most));
    }

private:
    MibValues& values_;
};

std::optional<double> product(std::optional<double> a, std::optional<double> b, std::optional<double> c) {
    if (!a || !b || !c) return std::nullopt;
    return *a * *b * *c;
}

}  // namespace

// Prefixes the UPS-MIB's root: {1, 2, 1, 0} becomes 1.3.6.1.2.1.33.1.2.1.0, where the last 0 is
// the instance of a scalar.
MibOid mib_oid(std::initializer_list<unsigned long> rest) {
    MibOid oid = {1, 3, 6, 1, 2, 1, 33};
    oid.insert(oid.end(), rest.begin(), rest.end());
    return oid;
}

// The subtree the agent registers its handler for. Trap identities lie beside it, under {2}.
MibOid mib_objects() { return mib_oid({1}); }

// Running on battery counts as bad input even when no flag says so. The agent counts a line
// failure when this turns from false to true.
bool ups_input_bad(const Json::Value& document) {
    if (headline_of(document).supply == "on battery") return true;
    const auto flags = alarm_flags_set(document);
    return std::any_of(flags.begin(), flags.end(),
                       [](const std::string& flag) { return alarm_of_flag(flag) == UpsAlarm::input_bad; });
}

std::set<UpsAlarm> ups_alarms(const UpsReading& reading) {
    std::set<UpsAlarm> active;
    // Comes before the document check, so a lost link is reported even when there is no document
    // at all.
    if (reading.link_lost) active.insert(UpsAlarm::communications_lost);
    if (!reading.document || !reading.document->isObject()) return active;
    const Json::Value& document = *reading.document;
    const std::string supply = headline_of(document).supply;
    if (supply == "on battery") active.insert(UpsAlarm::on_battery);
    if (supply == "on bypass") active.insert(UpsAlarm::on_bypass);
    if (battery_low(document, reading.runtime_low_s)) active.insert(UpsAlarm::low_battery);
    const auto charge = document_number(document, "整机数据-电池容量率");
    const auto backup = document_number(document, "整机数据-电池后备时间");
    // Either reading at zero is enough, and a missing one does not count as zero.
    if ((charge && *charge <= 0) || (backup && *backup <= 0)) active.insert(UpsAlarm::depleted_battery);
    if (output_overloaded(document)) active.insert(UpsAlarm::output_overload);
    // Flags that map to the same alarm merge in the set, so several unlisted flags still give one
    // general fault.
    for (const std::string& flag : alarm_flags_set(document))
        active.insert(alarm_of_flag(flag).value_or(UpsAlarm::general_fault));
    return active;
}

// Only adds or overwrites, so values must start out empty for objects that are no longer given to
// disappear. The low-battery limit is rounded up to whole minutes: 300 s gives 5, 301 s gives 6.
void add_ups_values(MibValues& values, const UpsReading& reading, const UpsIdentity& identity) {
    Values put(values);
    // upsIdent: what the UPS does not tell is served empty.
    put.text({1, 1, 1, 0}, identity.manufacturer, 31);
    put.text({1, 1, 2, 0}, identity.model, 63);
    put.text({1, 1, 3, 0}, "", 63);
    put.text({1, 1, 4, 0}, identity.agent_version, 63);
    put.text({1, 1, 5, 0}, "", 63);
    put.text({1, 1, 6, 0}, "", 63);
    // upsConfigLowBattTime: the minutes under which the battery is low.
    put.integer({1, 9, 7, 0}, (reading.runtime_low_s + 59) / 60);

    const std::set<UpsAlarm> alarms = ups_alarms(reading);
    if (!reading.document || !reading.document->isObject()) {
        put.integer({1, 2, 1, 0}, 1);  // upsBatteryStatus unknown
        return;
    }
    const Json::Value& document = *reading.document;
    const auto number = [&document](const char* name) { return document_number(document, name); };

    // upsBattery
    int battery_status = 2;  // batteryNormal
    if (alarms.count(UpsAlarm::low_battery) > 0) battery_status = 3;
    // Tested after low battery, so that depleted wins when both alarms hold.
    if (alarms.count(UpsAlarm::depleted_battery) > 0) battery_status = 4;
    put.integer({1, 2, 1, 0}, battery_status);
    put.integer({1, 2, 2, 0}, std::max(0L, reading.seconds_on_battery));
    // Under half a minute the object is left out: 0.4 rounds to 0 and is skipped, 0.5 rounds to 1
    // and is served. The on-battery trap then goes out without it.
    if (const auto minutes = number("整机数据-电池后备时间"); minutes && std::round(*minutes) >= 1)
        put.scaled({1, 2, 3, 0}, minutes, 1, 1);
    put.scaled({1, 2, 4, 0}, number("整机数据-电池容量率"), 1, 0, 100);
    put.scaled({1, 2, 5, 0}, battery_string_volts(document), 10);                            // 0.1 V DC
    // The signed range keeps a negative current, which the default lower bound would turn into 0.
    put.scaled({1, 2, 6, 0}, battery_string_amps(document), 10, -kMaxInteger, kMaxInteger);  // 0.1 A DC
    put.scaled({1, 2, 7, 0}, number("整机数据-电池温度"), 1, -kMaxInteger, kMaxInteger);     // degrees C

    // upsInput: a line per phase, A to C.
    put.integer({1, 3, 1, 0}, static_cast<long long>(reading.line_bads), MibValue::Type::counter);
    put.integer({1, 3, 2, 0}, 3);
    // The line number is the last part of each OID. The index column is written even when the
    // phase's readings are missing.
    for (unsigned long line = 1; line <= 3; ++line) {
        const std::size_t phase = line - 1;
        put.integer({1, 3, 3, 1, 1, line}, static_cast<long long>(line));
        // The document has one input frequency, repeated here for all three lines.
        put.scaled({1, 3, 3, 1, 2, line}, number("整机数据-输入频率"), 10);  // 0.1 Hz
        put.scaled({1, 3, 3, 1, 3, line}, number(kPhaseInputVolts[phase]), 1);
        put.scaled({1, 3, 3, 1, 4, line}, number(kPhaseInputAmps[phase]), 10);  // 0.1 A
        // True power: volts times amperes times the power factor.
        put.scaled(
            {1, 3, 3, 1, 5, line},
            product(number(kPhaseInputVolts[phase]), number(kPhaseInputAmps[phase]), number(kPhaseInputFactors[phase])),
            1);
    }

    // upsOutput
    const std::string supply = headline_of(document).supply;
    // Stays in force when the supply matches none of the words below.
    int source = 1;  // other
    if (supply == "on mains") source = 3;
    if (supply == "on bypass") source = 4;
    if (supply == "on battery") source = 5;
    if (supply == "off") source = 2;
    put.integer({1, 4, 1, 0}, source);
    put.scaled({1, 4, 2, 0}, number("整机数据-输出频率"), 10);  // 0.1 Hz
    put.integer({1, 4, 3, 0}, 3);
    for (unsigned long line = 1; line <= 3; ++line) {
        const std::size_t phase = line - 1;
        put.integer({1, 4, 4, 1, 1, line}, static_cast<long long>(line));
        put.scaled({1, 4, 4, 1, 2, line}, number(kPhaseOutputVolts[phase]), 1);
        put.scaled({1, 4, 4, 1, 3, line}, number(kPhaseOutputAmps[phase]), 10);         // 0.1 A
        // 3.25 kW is served as 3250.
        put.scaled({1, 4, 4, 1, 4, line}, number(kPhaseOutputKilowatts[phase]), 1000);  // kW to W
        put.scaled({1, 4, 4, 1, 5, line}, number(kPhaseOutputLoads[phase]), 1, 0, 200);
    }

    // upsBypass: the UPS measures its voltages; current and power it does not.
    put.scaled({1, 5, 1, 0}, number("整机数据-旁路频率"), 10);  // 0.1 Hz
    put.integer({1, 5, 2, 0}, 3);
    for (unsigned long line = 1; line <= 3; ++line) {
        put.integer({1, 5, 3, 1, 1, line}, static_cast<long long>(line));
        put.scaled({1, 5, 3, 1, 2, line}, number(kPhaseBypassVolts[line - 1]), 1);
    }
}

// Removals come before additions in the result. With rows 1 (on battery) and 2 (input bad),
// next_id_ at 3 and input bad and low battery active, row 1 is removed, row 2 stays and low
// battery is added as row 3.
std::vector<AlarmTable::Change> AlarmTable::update(const std::set<UpsAlarm>& active, unsigned long now) {
    std::vector<Change> changes;
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (active.count(it->alarm) > 0) {
            ++it;
            continue;
        }
        // Copied before the erase, which destroys the row; erase returns the next position, so the
        // loop does not advance by itself.
        changes.push_back({false, *it});
        it = rows_.erase(it);
    }
    for (const UpsAlarm alarm : active) {
        // An alarm that persists keeps its id and the time it was raised, and yields no change.
        if (std::any_of(rows_.begin(), rows_.end(), [alarm](const Row& row) { return row.alarm == alarm; })) continue;
        // From the last id on, wrapping to the first free one.
        const auto taken = [this](unsigned long id) {
            return std::any_of(rows_.begin(), rows_.end(), [id](const Row& row) { return row.id == id; });
        };
        while (next_id_ > kMaxAlarmId || taken(next_id_)) next_id_ = next_id_ > kMaxAlarmId ? 1 : next_id_ + 1;
        // Moving next_id_ on keeps a removed row's id from being reused until the numbers wrap:
        // after 2147483647 the search restarts at 1.
        const Row row{next_id_++, alarm, now};
        // Keeps the rows sorted by id even after a wrap, when a new row 1 belongs ahead of the
        // high ids.
        rows_.insert(
            std::upper_bound(rows_.begin(), rows_.end(), row, [](const Row& a, const Row& b) { return a.id < b.id; }),
            row);
        changes.push_back({true, row});
    }
    return changes;
}

void AlarmTable::add_values(MibValues& values) const {
    Values put(values);
    put.integer({1, 6, 1, 0}, static_cast<long long>(rows_.size()), MibValue::Type::gauge);
    for (const Row& row : rows_) {
        put.integer({1, 6, 2, 1, 1, row.id}, static_cast<long long>(row.id));
        MibValue descr;
        descr.type = MibValue::Type::oid;
        // The enumerator's number is the last part of the alarm's OID, so renumbering UpsAlarm
        // would change what managers see. The agent's entry traps build the same OID.
        descr.oid = mib_oid({1, 6, 3, static_cast<unsigned long>(row.alarm)});
        values[mib_oid({1, 6, 2, 1, 2, row.id})] = std::move(descr);
        put.integer({1, 6, 2, 1, 3, row.id}, static_cast<long long>(row.raised), MibValue::Type::timeticks);
    }
}

}  // namespace pelhost
