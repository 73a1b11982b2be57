/*
 * Turns the JSON document into the text a terminal shows. view_of digests it into active alarms
 * and groups, group_lines lays the groups out in columns, and render_view joins the alarms and the
 * groups into one text. values_of takes a snapshot of a view that a later group_lines call
 * compares with to mark changes, so both must build their keys alike. Alignment and cutting count
 * terminal columns rather than bytes, through display_width, because names are UTF-8 with wide
 * characters and values may carry style sequences.
 */
#include "host/view/signal_table.h"

#include <json/writer.h>

#include <algorithm>
#include <cstdio>

#include "host/base/number_text.h"
#include "host/view/ascii_names.h"
#include "host/view/signal_units.h"

namespace pelhost {

namespace {

constexpr const char* kAlerts = "AlertArray";
// The whole-unit alarm inputs: "AlertArray" holds the same flags, shown first.
constexpr const char* kAlarmInputsPrefix = "整机告警位-";
// The text of an alarm flag that is set (正常 when it is not).
constexpr const char* kAlarmText = "告警";
// Bold red, and back to plain.
constexpr const char* kAlarmStyle = "\x1b[1;31m";
constexpr const char* kPlainStyle = "\x1b[0m";

// Decodes one UTF-8 character and moves `i` past it. The lead byte gives the count of continuation
// bytes and, by the mask, its own payload bits: E7 94 B5 has two more bytes, keeps 7 from the lead
// and yields 0x7535. A sequence cut off by the end of the string stops there, and `i` moves at
// least one byte, so callers' loops end.
unsigned int next_code_point(const std::string& s, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(s[i++]);
    if (byte < 0x80) return byte;
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    unsigned int cp = byte & (0x3F >> extra);
    for (; extra > 0 && i < s.size(); --extra) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

// The ranges counted as two columns: Hangul, CJK ideographs and punctuation, and full-width forms.
// The degree sign of °C is outside them and takes one.
bool is_wide(unsigned int cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// Pads by display columns, so styled text and Chinese names line up; text already at or over the
// width is returned unchanged.
std::string padded(const std::string& text, std::size_t width) {
    const std::size_t have = display_width(text);
    return text + std::string(have < width ? width - have : 0, ' ');
}

// The length of the escape sequence at `i` (CSI: ESC [ parameters, one final byte), 0 when
// there is none.
std::size_t escape_at(const std::string& s, std::size_t i) {
    if (s[i] != '\x1b' || i + 1 >= s.size() || s[i + 1] != '[') return 0;
    std::size_t end = i + 2;
    while (end < s.size() && !(s[end] >= 0x40 && s[end] <= 0x7E)) ++end;
    // A sequence without its final byte takes the rest of the string, so its parameters are not
    // counted as visible characters.
    return end < s.size() ? end + 1 - i : s.size() - i;
}

}  // namespace

std::string in_alarm_style(const std::string& text, bool styled) {
    return styled ? kAlarmStyle + text + kPlainStyle : text;
}

// Booleans are kept away from number_text and print as true or false. Null, arrays and objects
// fall through to the JSON writer, whose empty indentation keeps them on one line.
std::string value_text(const Json::Value& value) {
    if (value.isNumeric() && !value.isBool()) return number_text(value);
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// The unit is found by how the name ends, so it still matches after view_of has cut the group's
// prefix off. A quantity with an empty symbol, such as a power factor, gets no trailing space.
std::string shown_value(const SignalRow& row) {
    if (!row.number) return row.text;
    const SignalUnit* unit = unit_of_signal(row.name);
    return unit && *unit->symbol ? row.text + " " + unit->symbol : row.text;
}

// `%n` stores how many characters were read but is not counted in the six conversions; comparing
// it with the length rejects text after the seconds. The range checks also reject signs the
// integer conversions would accept, and second 60 is let through as a leap second.
std::string padded_time(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, end = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &end) !=
            6 ||
        static_cast<std::size_t>(end) != text.size() || year < 0 || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return text;
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return out;
}

std::size_t display_width(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t escape = escape_at(text, i)) {
            i += escape;
            continue;
        }
        width += is_wide(next_code_point(text, i)) ? 2 : 1;
    }
    return width;
}

// Escape sequences are copied without using up columns. With 5 columns and three wide characters,
// two are kept, 4 columns in all, since the third would reach 6.
std::string cut_to_width(const std::string& line, std::size_t columns) {
    std::string out;
    std::size_t width = 0;
    bool escaped = false;
    for (std::size_t i = 0; i < line.size();) {
        if (const std::size_t escape = escape_at(line, i)) {
            out.append(line, i, escape);
            escaped = true;
            i += escape;
            continue;
        }
        const std::size_t from = i;
        const std::size_t wide = is_wide(next_code_point(line, i)) ? 2 : 1;
        // The sequence that ends the style may lie beyond the cut, so once any sequence was copied
        // a reset is added to keep the style from running into later output.
        if (width + wide > columns) return escaped ? out + kPlainStyle : out;
        width += wide;
        out.append(line, from, i - from);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> named_values(const Json::Value& document) {
    std::vector<std::pair<std::string, std::string>> values;
    // getMemberNames may only be called on an object or null, so any other document yields an
    // empty list here.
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
        // This drops groups without rows, which would print a bare title, and the alarm inputs,
        // whose flags are already in active_alarms.
        if (group.rows.empty() || group.prefix == kAlarmInputsPrefix) continue;
        // Cuts by length alone, relying on every row name starting with its group's prefix. The
        // prefix stays in the group, and group_lines puts it back to look up the ASCII name.
        for (SignalRow& row : group.rows) row.name = row.name.substr(group.prefix.size());
        view.groups.push_back(std::move(group));
    }
    return view;
}

std::string ascii_or_own(const std::string& name) {
    std::string ascii = ascii_name_of(name);
    return ascii.empty() ? name : ascii;
}

// The title is part of the key because names without their prefix can repeat between groups. The
// text is stored without its unit, as group_lines compares it.
std::map<std::string, std::string> values_of(const SignalView& view) {
    std::map<std::string, std::string> values;
    for (const SignalGroup& group : view.groups)
        for (const SignalRow& row : group.rows) values[group.title + "/" + row.name] = row.text;
    return values;
}

std::vector<std::string> alarm_lines(const std::vector<std::string>& alarms, bool styled) {
    std::vector<std::string> lines = {"Active alarms"};
    if (alarms.empty()) lines.emplace_back("  no active alarms");
    for (const std::string& alarm : alarms) lines.push_back("  " + in_alarm_style(alarm, styled));
    return lines;
}

std::vector<std::string> group_lines(const SignalView& view, const TableLayout& layout,
                                     const std::map<std::string, std::string>* previous) {
    std::vector<std::string> out;
    for (const SignalGroup& group : view.groups) {
        std::vector<std::string> values, names;
        std::size_t name_width = 0, value_width = 0;
        for (const SignalRow& row : group.rows) {
            values.push_back(shown_value(row));
            names.push_back(layout.ascii ? ascii_or_own(group.prefix + row.name) : row.name);
            name_width = std::max(name_width, display_width(names.back()));
            value_width = std::max(value_width, display_width(values.back()));
        }
        // Every cell of a group is as wide as its longest name and value need. Names of 10 columns
        // and values of 8 give 23, so a width of 80 takes 3 columns.
        const std::size_t cell = 2 + name_width + 2 + 1 + value_width;  // indent, name, gap, mark, value
        // At least one column is kept even when a cell is wider than the terminal; otherwise the
        // next line would divide by zero.
        const std::size_t columns = layout.width == 0 ? 1 : std::max<std::size_t>(1, layout.width / cell);
        // Rounded up: 7 rows in 3 columns take 3 lines, with rows 0 to 2 in the first column, 3 to
        // 5 in the second and 6 in the third.
        const std::size_t lines = (group.rows.size() + columns - 1) / columns;
        out.emplace_back();
        out.push_back(group.title);
        for (std::size_t line = 0; line < lines; ++line) {
            std::string text;
            for (std::size_t column = 0; column < columns; ++column) {
                const std::size_t index = column * lines + line;  // down the columns, as ls does
                if (index >= group.rows.size()) break;
                const SignalRow& row = group.rows[index];
                bool changed = false;
                if (previous) {
                    const auto before = previous->find(group.title + "/" + row.name);
                    // A row absent from the previous cycle is not marked as changed.
                    changed = before != previous->end() && before->second != row.text;
                }
                const bool alarm = row.text == kAlarmText;
                // The last cell of a line has no row to its right, either because the columns are
                // used up or because the next index passes the end. With 7 rows on 3 lines, row 4
                // is last since 4 + 3 reaches 7. It is left unpadded to avoid trailing spaces.
                const bool last = column + 1 == columns || index + lines >= group.rows.size();
                const std::string value =
                    (changed ? "*" : " ") + (alarm ? in_alarm_style(values[index], layout.styled) : values[index]);
                // The value is padded to one more than value_width because it already begins with
                // its one-column change mark.
                text += (alarm ? "! " : "  ") + padded(names[index], name_width) + "  " +
                        (last ? value : padded(value, value_width + 1));
            }
            out.push_back(text);
        }
    }
    return out;
}

std::string render_view(const SignalView& view, const TableLayout& layout,
                        const std::map<std::string, std::string>* previous) {
    std::string out;
    for (const std::string& line : alarm_lines(view.active_alarms, layout.styled)) out += line + "\n";
    for (const std::string& line : group_lines(view, layout, previous)) out += line + "\n";
    return out;
}

}  // namespace pelhost
