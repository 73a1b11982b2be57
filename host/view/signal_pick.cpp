/*
 * Keeps the last parsed document of each unit and prints the values asked for from it as
 * tab-separated lines. take stores the document by unit, so a later cycle replaces the earlier
 * one, and print is meant to run after it. For each unit print lists the members with their value
 * texts, lets pick_signal turn every requested name into one member, and gathers the lines into a
 * single write. A name that fails is reported and sets the exit status, while the remaining names
 * and units are still handled.
 */
#include "host/view/signal_pick.h"

#include <cstdio>
#include <memory>

#include "host/base/exit_status.h"
#include "host/base/say.h"
#include "host/view/ascii_names.h"
#include "host/view/signal_table.h"
#include "host/view/signal_units.h"

namespace pelhost {

namespace {

constexpr std::size_t kCandidatesShown = 20;

// The unit a number is in; none for texts and pure numbers.
std::string unit_text(const std::string& name, const Json::Value& value) {
    if (!value.isNumeric() || value.isBool()) return {};
    const SignalUnit* unit = unit_of_signal(name);
    return unit ? unit->symbol : "";
}

}  // namespace

// An exact match returns at once, even when partial matches were collected before it, so a full
// name is never ambiguous. `picked` and `*ascii` are set only on success, `error` only on failure.
bool pick_signal(const std::vector<std::string>& members, const std::string& name, std::string& picked,
                 std::string& error, bool* ascii) {
    std::vector<std::string> candidates;
    bool by_ascii = false;
    for (const std::string& member : members) {
        const std::string member_ascii = ascii_name_of(member);
        if (member == name || (!name.empty() && member_ascii == name)) {
            picked = member;
            if (ascii) *ascii = member != name;
            return true;
        }
        // Every string contains the empty one, so without this an empty name would make every
        // member a candidate.
        if (name.empty()) continue;
        if (member.find(name) != std::string::npos) {
            // A member's own name is tried first, so a member adds at most one candidate even when
            // both of its names contain the text.
            candidates.push_back(member);
        } else if (member_ascii.find(name) != std::string::npos) {
            candidates.push_back(member_ascii);
            by_ascii = true;
        }
    }
    if (candidates.size() == 1) {
        if (ascii) *ascii = by_ascii;
        // With a single candidate, by_ascii can only have been set by that one; its ASCII name is
        // turned back into the member name, which is the key callers look values up by.
        picked = by_ascii ? *signal_of_ascii(candidates.front()) : candidates.front();
        return true;
    }
    if (candidates.empty()) {
        error = "no signal is named or contains \"" + name + "\" (pelmora-host signals lists them all)";
        return false;
    }
    error = "\"" + name + "\" is part of " + std::to_string(candidates.size()) + " signals:";
    // With 23 candidates, 20 are listed and the text ends in "and 3 more".
    for (std::size_t i = 0; i < candidates.size() && i < kCandidatesShown; ++i) error += " " + candidates[i];
    if (candidates.size() > kCandidatesShown)
        error += " and " + std::to_string(candidates.size() - kCandidatesShown) + " more";
    return false;
}

bool SignalPick::take(const CycleReport& report) {
    documents_[report.unit] = report.parsed;
    return true;
}

int SignalPick::print(const std::vector<std::string>& names, DocumentOutput& output) const {
    int status = kExitDone;
    std::string out;
    for (const auto& [unit, parsed] : documents_) {
        if (!parsed) {
            std::fprintf(stderr, "pelmora-host: unit %d: the document is not JSON\n", unit);
            status = kExitFailed;
            continue;
        }
        std::vector<std::string> members;
        std::map<std::string, std::string> values;
        for (auto& [name, value] : named_values(*parsed)) {
            members.push_back(name);
            values[name] = value;
        }
        for (const std::string& name : names) {
            std::string picked, error;
            bool ascii = false;
            if (!pick_signal(members, name, picked, error, &ascii)) {
                say(error);
                status = kExitBadUse;
                continue;
            }
            // Named as it was asked for: an ASCII name answers in ASCII.
            if (documents_.size() > 1) out += std::to_string(unit) + "\t";
            out += (ascii ? ascii_name_of(picked) : picked) + "\t" + values[picked] + "\t" +
                   unit_text(picked, (*parsed)[picked]) + "\n";
        }
    }
    if (!out.empty() && !output.write_line(out)) return status;
    return status;
}

}  // namespace pelhost
