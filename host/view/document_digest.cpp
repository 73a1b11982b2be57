/*
 * Sorts the members of a parsed document into alarm flags, the update time and groups of signal
 * rows, in one pass. The text overload parses first and hands the object to the other one. The
 * known groups are laid out before the pass, in table order, so they are there even when empty.
 * Module groups gather aside as their members turn up, are sorted by number and appended, and
 * unplaced members come last.
 */
#include "host/view/document_digest.h"

#include <json/value.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/base/number_text.h"
#include "host/run/record_document.h"

namespace pelhost {

namespace {

// A name belongs to a group when it starts with the prefix, dash included. The order of the table
// becomes the order of the groups in the digest.
struct GroupRow {
    const char* prefix;
    const char* title;
};

// clang-format off
constexpr GroupRow kGroups[] = {
    {"整机数据-",     "Whole unit"},
    {"并机数据-",     "Parallel system"},
    {"整机状态位-",   "Status"},
    {"整机状态数据-", "Status data"},
    {"整机系统状态-", "System status"},
    {"整机告警位-",   "Alarm inputs"},
};
// clang-format on

constexpr const char* kModulePrefix = "模块";
constexpr const char* kUpdateTime = "更新时间";
constexpr const char* kAlerts = "AlertArray";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Finds the group by prefix or appends it. The reference holds only until the vector grows again,
// so the caller uses it before asking for another group.
SignalGroup& group_for(std::vector<SignalGroup>& groups, const std::string& prefix, const std::string& title) {
    for (auto& group : groups)
        if (group.prefix == prefix) return group;
    groups.push_back({prefix, title, {}});
    return groups.back();
}

// Numbers are read back from their own text, so `number` equals what is shown and not the raw
// value. Strings never get a number, even when they hold digits; null, arrays and objects are
// shown as JSON text.
SignalRow row_for(const std::string& name, const Json::Value& value) {
    SignalRow row{name, {}, std::nullopt};
    if (value.isNumeric() && !value.isBool()) {
        row.text = number_text(value);
        row.number = std::strtod(row.text.c_str(), nullptr);
    } else if (value.isString()) {
        row.text = value.asString();
    } else if (value.isBool()) {
        row.text = value.asBool() ? "true" : "false";
    } else {
        row.text = value.toStyledString();
    }
    return row;
}

}  // namespace

// On failure `digest` keeps what it held; only a parsed object replaces it.
bool digest_document(const std::string& text, DocumentDigest& digest, std::string& error) {
    Json::Value document;
    if (!parse_document(text, document, error)) return false;
    if (!document.isObject()) {
        error = "the document is not a JSON object";
        return false;
    }
    digest_document(document, digest);
    return true;
}

void digest_document(const Json::Value& document, DocumentDigest& digest) {
    digest = {};
    if (!document.isObject()) return;
    for (const auto& row : kGroups) digest.groups.push_back({row.prefix, row.title, {}});
    std::vector<SignalGroup> modules;
    SignalGroup other{"", "Other", {}};

    for (auto it = document.begin(); it != document.end(); ++it) {
        const std::string name = it.name();
        if (name == kAlerts) {
            if (!it->isObject()) continue;
            for (auto alarm = it->begin(); alarm != it->end(); ++alarm)
                digest.alarms.emplace_back(alarm.name(), alarm->isBool() && alarm->asBool());
            continue;
        }
        if (name == kUpdateTime) {
            digest.update_time = it->isString() ? it->asString() : it->toStyledString();
            continue;
        }
        // The pointer into digest.groups stays good because that vector does not grow inside this
        // loop.
        SignalGroup* group = nullptr;
        for (auto& known : digest.groups)
            if (!group && starts_with(name, known.prefix.c_str())) group = &known;
        if (!group) {
            // For the prefix 模块12- the cut drops the leading 模块 and the final dash, leaving 12 and
            // the title "Module 12".
            if (const std::string prefix = module_prefix(name); !prefix.empty())
                group = &group_for(modules, prefix,
                                   "Module " + prefix.substr(std::strlen(kModulePrefix),
                                                             prefix.size() - std::strlen(kModulePrefix) - 1));
            else
                group = &other;
        }
        group->rows.push_back(row_for(name, *it));
    }
    // Modules by number, not by text: 模块2 before 模块10.
    const auto number = [](const SignalGroup& g) { return std::atoi(g.prefix.c_str() + std::strlen(kModulePrefix)); };
    std::stable_sort(modules.begin(), modules.end(),
                     [&](const SignalGroup& a, const SignalGroup& b) { return number(a) < number(b); });
    for (auto& module : modules) digest.groups.push_back(std::move(module));
    // Unlike the known groups, this one appears only when it has rows.
    if (!other.rows.empty()) digest.groups.push_back(std::move(other));
}

}  // namespace pelhost
