// One unit as SNMP's UPS-MIB (RFC 1628, .1.3.6.1.2.1.33) sees it: its objects worked out from
// the unit's latest document and link, and the alarm table with the well-known alarms. No
// net-snmp here: snmp_agent.cpp serves what this computes, on its own thread.
#pragma once

#include <json/value.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelhost {

using MibOid = std::vector<unsigned long>;

struct MibValue {
    enum class Type { integer, gauge, counter, timeticks, text, oid };
    Type type = Type::integer;
    long long number = 0;  // integer, gauge, counter, timeticks
    std::string text;
    MibOid oid;
};

// Ordered as SNMP orders object identifiers, for GETNEXT.
using MibValues = std::map<MibOid, MibValue>;

// upsMIB followed by `rest`: mib_oid({1, 4, 1, 0}) is upsOutputSource.0.
MibOid mib_oid(std::initializer_list<unsigned long> rest);
// upsObjects, the subtree served.
MibOid mib_objects();

// The well-known alarms served, by their number under upsWellKnownAlarms (upsAlarm 3).
enum class UpsAlarm : unsigned long {
    on_battery = 2,
    low_battery = 3,
    depleted_battery = 4,
    temperature_bad = 5,
    input_bad = 6,
    output_overload = 8,
    on_bypass = 9,
    bypass_bad = 10,
    charger_failed = 13,
    fan_failure = 16,
    fuse_failure = 17,
    general_fault = 18,
    communications_lost = 20,
};

// The notifications, under upsTraps (upsMIB 2).
enum class UpsTrap : unsigned long { on_battery = 1, alarm_entry_added = 3, alarm_entry_removed = 4 };

struct UpsIdentity {
    std::string manufacturer;  // the settings' "mfr"; at most 31 characters are served
    std::string model;         // the settings' "model"
    std::string agent_version;
};

// What the agent knows of the unit at one moment.
struct UpsReading {
    const Json::Value* document = nullptr;  // the latest, kept while the link is lost; none yet
    bool link_lost = false;
    long seconds_on_battery = 0;  // since the outage began, while on battery
    unsigned long line_bads = 0;
    long runtime_low_s = 300;
};

// The active well-known alarms: from the document's supply, alarm flags and battery, and the
// link.
std::set<UpsAlarm> ups_alarms(const UpsReading& reading);

// Whether the document says the input is out of tolerance: on battery, or a mains alarm.
bool ups_input_bad(const Json::Value& document);

// Every object of the identity, battery, input, output, bypass and configuration groups that
// the reading gives, and upsAlarmsPresent; the alarm table is AlarmTable's.
void add_ups_values(MibValues& values, const UpsReading& reading, const UpsIdentity& identity);

// upsAlarmTable: a row per active alarm, numbered from 1 as rows come, each with the time it
// was raised (TimeTicks of the agent's uptime).
class AlarmTable {
public:
    struct Row {
        unsigned long id = 0;
        UpsAlarm alarm = UpsAlarm::general_fault;
        unsigned long raised = 0;
    };
    struct Change {
        bool added = false;
        Row row;
    };

    // The table brought to `active`, rows raised at `now`: the rows removed, then those added.
    std::vector<Change> update(const std::set<UpsAlarm>& active, unsigned long now);
    void add_values(MibValues& values) const;
    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;  // by id
    unsigned long next_id_ = 1;
};

}  // namespace pelhost
