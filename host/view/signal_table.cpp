#include "host/view/signal_table.h"

#include <json/writer.h>

#include <algorithm>

#include "host/base/number_text.h"

namespace pelhost {

namespace {

constexpr const char* kAlerts = "AlertArray";
// The whole-unit alarm inputs: "AlertArray" holds the same flags, shown first.
constexpr const char* kAlarmInputsPrefix = "整机告警位-";

unsigned int next_code_point(const std::string& s, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(s[i++]);
    if (byte < 0x80) return byte;
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    unsigned int cp = byte & (0x3F >> extra);
    for (; extra > 0 && i < s.size(); --extra) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

bool is_wide(unsigned int cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

std::string padded(const std::string& text, std::size_t width) {
    const std::size_t have = display_width(text);
    return text + std::string(have < width ? width - have : 0, ' ');
}

}  // namespace

std::string value_text(const Json::Value& value) {
    if (value.isNumeric() && !value.isBool()) return number_text(value);
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

std::size_t display_width(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) width += is_wide(next_code_point(text, i)) ? 2 : 1;
    return width;
}

std::vector<std::pair<std::string, std::string>> named_values(const Json::Value& document) {
    std::vector<std::pair<std::string, std::string>> values;
    if (!document.isObject()) return values;
    for (const std::string& name : document.getMemberNames())
        if (name != kAlerts) values.emplace_back(name, value_text(document[name]));
    return values;
}

SignalView view_of(const Json::Value& document) {
    DocumentDigest digest;
    digest_document(document, digest);
    SignalView view;
    view.update_time = digest.update_time;
    for (const auto& [name, active] : digest.alarms)
        if (active) view.active_alarms.push_back(name);
    for (SignalGroup& group : digest.groups) {
        if (group.rows.empty() || group.prefix == kAlarmInputsPrefix) continue;
        for (SignalRow& row : group.rows) row.name = row.name.substr(group.prefix.size());
        view.groups.push_back(std::move(group));
    }
    return view;
}

std::map<std::string, std::string> values_of(const SignalView& view) {
    std::map<std::string, std::string> values;
    for (const SignalGroup& group : view.groups)
        for (const SignalRow& row : group.rows) values[group.title + "/" + row.name] = row.text;
    return values;
}

std::string render_view(const SignalView& view, std::size_t width, const std::map<std::string, std::string>* previous) {
    std::string out = "Active alarms\n";
    if (view.active_alarms.empty()) out += "  no active alarms\n";
    for (const std::string& alarm : view.active_alarms) out += "  " + alarm + "\n";

    for (const SignalGroup& group : view.groups) {
        std::size_t name_width = 0, value_width = 0;
        for (const SignalRow& row : group.rows) {
            name_width = std::max(name_width, display_width(row.name));
            value_width = std::max(value_width, display_width(row.text));
        }
        const std::size_t cell = 2 + name_width + 2 + 1 + value_width;  // indent, name, gap, mark, value
        const std::size_t columns = width == 0 ? 1 : std::max<std::size_t>(1, width / cell);
        const std::size_t lines = (group.rows.size() + columns - 1) / columns;
        out += "\n" + group.title + "\n";
        for (std::size_t line = 0; line < lines; ++line) {
            std::string text;
            for (std::size_t column = 0; column < columns; ++column) {
                const std::size_t index = column * lines + line;  // down the columns, as ls does
                if (index >= group.rows.size()) break;
                const SignalRow& row = group.rows[index];
                bool changed = false;
                if (previous) {
                    const auto before = previous->find(group.title + "/" + row.name);
                    changed = before != previous->end() && before->second != row.text;
                }
                const bool last = column + 1 == columns || index + lines >= group.rows.size();
                const std::string value = (changed ? "*" : " ") + row.text;
                text += "  " + padded(row.name, name_width) + "  " + (last ? value : padded(value, value_width + 1));
            }
            out += text + "\n";
        }
    }
    return out;
}

}  // namespace pelhost
