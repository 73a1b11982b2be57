/*
 * Turns a signal document, a JSON object of names and values, into text. view_of sorts the values
 * into titled groups by the prefix of their names, and render_view prints those groups in columns.
 * values_of flattens a view into a map that a later render_view call takes as `previous`, to mark
 * the values that have changed since. named_values gives a plain list without any grouping. Both
 * routes format values through value_text, and column widths are counted in terminal cells,
 * because the names mix Chinese and ASCII.
 */
#include "host/tool/signal_table.h"

#include <json/writer.h>

#include <algorithm>
#include <charconv>

namespace pelhost {

namespace {

constexpr const char* kAlerts = "AlertArray";
constexpr const char* kUpdateTime = "更新时间";
constexpr const char* kModulePrefix = "模块";

struct GroupRule {
    const char* prefix;  // with the trailing "-"
    const char* title;
};

// clang-format off
// In the order shown. The whole-unit alarm bits are left out: "AlertArray" holds the same flags.
constexpr GroupRule kGroups[] = {
    {"整机数据-",     "Whole unit (整机数据)"},
    {"并机数据-",     "Parallel system (并机数据)"},
    {"整机状态数据-", "Status (整机状态数据)"},
    {"整机状态位-",   "Status (整机状态位)"},
    {"整机系统状态-", "Status (整机系统状态)"},
};
// view_of drops names with this prefix, while named_values still lists them.
constexpr const char* kHiddenPrefix = "整机告警位-";
// clang-format on

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "模块12-..." gives "模块12-"; "" for a name that is not a module's.
std::string module_prefix(const std::string& name) {
    const std::string head = kModulePrefix;
    if (!starts_with(name, head)) return {};
    // Sizes are in bytes: the head is two characters of three UTF-8 bytes each, so the digits
    // start at index 6.
    std::size_t i = head.size();
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    // Both a digit and the closing "-" are required: "模块-x" and "模块12" give "".
    if (i == head.size() || i >= name.size() || name[i] != '-') return {};
    return name.substr(0, i + 1);
}

// Decodes the UTF-8 character at `i` and moves `i` past it; `i` must be inside the string. A
// sequence cut short by the end of the text stops there, so `i` does not run past the end.
unsigned int next_code_point(const std::string& s, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(s[i++]);
    if (byte < 0x80) return byte;
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    // The mask keeps the payload bits of the lead byte. For "模" (E6 A8 A1) `extra` is 2 and the
    // mask 0x0F, which leaves 6; the next two bytes add six bits each, giving 0x1A8 and then
    // 0x6A21.
    unsigned int cp = byte & (0x3F >> extra);
    for (; extra > 0 && i < s.size(); --extra) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

// True for the East Asian ranges that a terminal draws two cells wide.
bool is_wide(unsigned int cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// Pads by cells, since a Chinese character takes three bytes but two cells. Text already wider
// than `width` comes back whole, not cut.
std::string padded(const std::string& text, std::size_t width) {
    const std::size_t have = display_width(text);
    return text + std::string(have < width ? width - have : 0, ' ');
}

}  // namespace

std::string value_text(const Json::Value& value) {
    switch (value.type()) {
        case Json::stringValue: return value.asString();
        case Json::booleanValue: return value.asBool() ? "true" : "false";
        case Json::intValue: return std::to_string(value.asLargestInt());
        case Json::uintValue: return std::to_string(value.asLargestUInt());
        case Json::realValue: {
            char text[32];
            // Narrowing to float gives the shortest text that reads back as the same float. A
            // float 220.1 held as a double is 220.100006103515625, and would otherwise show digits
            // the float never carried.
            const auto [end, ec] = std::to_chars(text, text + sizeof(text), static_cast<float>(value.asDouble()));
            if (ec == std::errc()) return std::string(text, end);
            break;
        }
        case Json::nullValue:
        case Json::arrayValue:
        case Json::objectValue: break;
    }
    // Null, arrays and objects end here as JSON on one line; the empty indentation is what keeps
    // line breaks out of a table cell.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

std::size_t display_width(const std::string& text) {
    std::size_t width = 0;
    // The loop has no step of its own: next_code_point advances `i`.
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
    SignalView view;
    if (!document.isObject()) return view;
    // The document is const, so a missing member reads as null instead of being inserted, and the
    // view then has no alarms.
    const Json::Value& alerts = document[kAlerts];
    if (alerts.isObject())
        for (const std::string& name : alerts.getMemberNames())
            if (alerts[name].isBool() && alerts[name].asBool()) view.active_alarms.push_back(name);

    // fixed[g] collects the rows of kGroups[g]; the shared index must stay in step.
    std::vector<SignalGroup> fixed;
    for (const GroupRule& rule : kGroups) fixed.push_back({rule.title, {}});
    std::map<std::string, SignalGroup> modules;  // by prefix
    SignalGroup other{"Other", {}};
    for (const std::string& name : document.getMemberNames()) {
        if (name == kAlerts || starts_with(name, kHiddenPrefix)) continue;
        const std::string text = value_text(document[name]);
        if (name == kUpdateTime) {
            view.update_time = text;
            continue;
        }
        bool placed = false;
        for (std::size_t g = 0; g < std::size(kGroups) && !placed; ++g) {
            if (!starts_with(name, kGroups[g].prefix)) continue;
            fixed[g].rows.push_back({name.substr(std::string(kGroups[g].prefix).size()), text});
            placed = true;
        }
        if (placed) continue;
        if (const std::string prefix = module_prefix(name); !prefix.empty()) {
            SignalGroup& group = modules[prefix];
            // The first row of a module names its group: "模块12-" without its head and "-" leaves
            // "12", for the title "Power module 12 (模块12)".
            if (group.title.empty())
                group.title = "Power module " +
                              prefix.substr(std::string(kModulePrefix).size(),
                                            prefix.size() - std::string(kModulePrefix).size() - 1) +
                              " (" + prefix.substr(0, prefix.size() - 1) + ")";
            group.rows.push_back({name.substr(prefix.size()), text});
            continue;
        }
        other.rows.push_back({name, text});
    }
    for (SignalGroup& group : fixed)
        if (!group.rows.empty()) view.groups.push_back(std::move(group));
    std::vector<std::pair<int, SignalGroup*>> ordered;  // modules by number, not by text
    // The map sorts by text, which puts "模块10-" before "模块2-". atoi reads from after the head and
    // stops at the "-", so 2 comes before 10. The pointers stay valid because the map is no longer
    // changed.
    for (auto& [prefix, group] : modules)
        ordered.emplace_back(std::atoi(prefix.c_str() + std::string(kModulePrefix).size()), &group);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : ordered) view.groups.push_back(std::move(*entry.second));
    if (!other.rows.empty()) view.groups.push_back(std::move(other));
    return view;
}

// The key must be built exactly as render_view builds it for its lookup. Three groups are titled
// "Status", and only the Chinese in the title keeps their rows apart.
std::map<std::string, std::string> values_of(const SignalView& view) {
    std::map<std::string, std::string> values;
    for (const SignalGroup& group : view.groups)
        for (const SignalRow& row : group.rows) values[group.title + "/" + row.name] = row.value;
    return values;
}

// A `width` of 0 means one column. A null `previous` marks nothing, and neither is a row marked
// that `previous` does not have.
std::string render_view(const SignalView& view, std::size_t width, const std::map<std::string, std::string>* previous) {
    std::string out = "Active alarms\n";
    if (view.active_alarms.empty()) out += "  no active alarms\n";
    for (const std::string& alarm : view.active_alarms) out += "  " + alarm + "\n";

    for (const SignalGroup& group : view.groups) {
        std::size_t name_width = 0, value_width = 0;
        for (const SignalRow& row : group.rows) {
            name_width = std::max(name_width, display_width(row.name));
            value_width = std::max(value_width, display_width(row.value));
        }
        const std::size_t cell = 2 + name_width + 2 + 1 + value_width;  // indent, name, gap, mark, value
        // With names of 10 cells and values of 5 a cell takes 20, so a width of 80 holds 4
        // columns, and 10 rows need (10 + 3) / 4 = 3 lines. The first line then shows rows 0, 3, 6
        // and 9. A terminal narrower than one cell still gets one column.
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
                    changed = before != previous->end() && before->second != row.value;
                }
                // The last cell of a line is left unpadded so that no line ends in spaces. In the
                // example above row 7 ends the second line, as row 10 does not exist.
                const bool last = column + 1 == columns || index + lines >= group.rows.size();
                const std::string value = (changed ? "*" : " ") + row.value;
                text += "  " + padded(row.name, name_width) + "  " + (last ? value : padded(value, value_width + 1));
            }
            out += text + "\n";
        }
    }
    return out;
}

}  // namespace pelhost
