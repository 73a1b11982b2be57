// Where the document of each completed cycle goes: JSON lines, a table, picked signals.
#pragma once

#include <string>

#include "host/run/link_counters.h"

namespace pelhost {

struct CycleReport {
    int unit;
    const std::string& document;  // the plug-in's text, byte for byte
    const LinkCounters& counters;
    const std::string& status;  // the unit's status line
};

class DocumentSink {
public:
    virtual ~DocumentSink() = default;
    // False when nobody reads any more: the run ends.
    virtual bool take(const CycleReport& report) = 0;
};

}  // namespace pelhost
