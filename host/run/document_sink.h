// Where the document of each completed cycle goes: JSON lines, a table, picked signals.
#pragma once

#include <json/value.h>

#include <chrono>
#include <memory>
#include <string>

#include "host/run/link_counters.h"

namespace pelhost {

struct CycleReport {
    int unit;
    const std::string& document;  // the plug-in's text, byte for byte
    const LinkCounters& counters;
    const std::string& status;  // the unit's status line; empty for a sink that shows none
    // The text read back once for everyone who wants values (see reads_values); null when
    // nobody asked, or when it is no JSON (then parse_error says why).
    const std::shared_ptr<const Json::Value>& parsed;
    const std::string& parse_error;
    std::chrono::steady_clock::time_point at;  // when the cycle completed
};

class DocumentSink {
public:
    virtual ~DocumentSink() = default;
    // True for a sink that reads the document's values rather than passing its text on.
    virtual bool reads_values() const { return false; }
    // True for a sink that shows the unit's status line with each document; the others get an
    // empty one, and the line is not written for them.
    virtual bool shows_status() const { return false; }
    // False when nobody reads any more: the run ends.
    virtual bool take(const CycleReport& report) = 0;

    // A sink that shows how long the UPS has been silent asks to be woken this often while no
    // cycle completes; zero (the default): only cycles wake it.
    virtual std::chrono::milliseconds quiet_tick() const { return std::chrono::milliseconds::zero(); }
    // Woken on the output's thread, between cycles, when quiet_tick() passed without one. False
    // as from take.
    virtual bool quiet(std::chrono::steady_clock::time_point /*now*/) { return true; }
};

}  // namespace pelhost
