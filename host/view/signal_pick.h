// pelmora-host get NAME...: the named signals of one cycle as NAME<TAB>VALUE<TAB>UNIT lines (the
// unit from signal_units.h, empty for texts and pure numbers).
#pragma once

#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/run/document_output.h"
#include "host/run/document_sink.h"

namespace pelhost {

// The member a name picks: itself when it is a member's exact name or ASCII name (ascii_names.h),
// else the one member whose name or ASCII name contains it. `error` lists the candidates when
// there are none or several. `ascii`, when given, is set to whether the name was an ASCII one.
bool pick_signal(const std::vector<std::string>& members, const std::string& name, std::string& picked,
                 std::string& error, bool* ascii = nullptr);

class SignalPick : public DocumentSink {
public:
    bool take(const CycleReport& report) override;
    bool reads_values() const override { return true; }

    // Prints the named signals of every unit's last document; returns the exit status: 0, or
    // 2 when a name picks no signal or several.
    int print(const std::vector<std::string>& names, DocumentOutput& output) const;

private:
    std::map<int, std::shared_ptr<const Json::Value>> documents_;  // by unit; null: the text was no JSON
};

}  // namespace pelhost
