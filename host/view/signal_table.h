// The signal document as a person reads it: grouped by the member-name prefixes the document
// uses, active alarms first, numbers rounded to the resolution their register gives and
// followed by their unit.
#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

#include "host/view/document_digest.h"

namespace pelhost {

// A member's value as a person reads it: numbers at their register's resolution (see
// number_text.h), texts as they are.
std::string value_text(const Json::Value& value);

// The document grouped as document_digest.h groups it, for the terminal: the whole-unit alarm
// inputs left out (the active alarms come first instead), names without their group's prefix.
struct SignalView {
    std::vector<std::string> active_alarms;  // members of "AlertArray" that are true
    std::vector<SignalGroup> groups;
    std::string update_time;
};

SignalView view_of(const Json::Value& document);

// A signal's ASCII name (ascii_names.h), or its own name when it has none.
std::string ascii_or_own(const std::string& name);

// Every member name and its value text, the alarm array aside.
std::vector<std::pair<std::string, std::string>> named_values(const Json::Value& document);

// A row's value as the table shows it: a number with its unit from signal_units.h ("220 V",
// "17.4 A", "40 %"); texts, and numbers of no unit (power factors, counts), as they are.
std::string shown_value(const SignalRow& row);

// "2026-03-09 13:05:07" from the document's update-time text "2026-3-9 13:5:7"; any other
// text as it is.
std::string padded_time(const std::string& text);

// Columns a text takes in a terminal: two for the wide CJK characters, none for the escape
// sequences that set its style.
std::size_t display_width(const std::string& text);

// The first `columns` columns of `line`; a wide character across the edge is left out, and a
// style left set by the cut is reset.
std::string cut_to_width(const std::string& line, std::size_t columns);

struct TableLayout {
    std::size_t width = 0;  // the terminal's columns; 0: one signal a line
    bool styled = false;    // a terminal: alarms and rows reading 告警 in bold
    bool ascii = false;     // rows by their signals' ASCII names (input.l1.voltage)
};

// `text` in the style alarms have on a terminal (bold red) when `styled`.
std::string in_alarm_style(const std::string& text, bool styled);

// "Active alarms" and each of them, or "  no active alarms".
std::vector<std::string> alarm_lines(const std::vector<std::string>& alarms, bool styled);

// The groups, each after an empty line and its title, their rows in as many columns as the
// width takes (down the columns, as ls does). Rows whose value differs from `previous` (name
// -> value, from the previous cycle) are marked with "*", rows whose value reads 告警 with "!".
std::vector<std::string> group_lines(const SignalView& view, const TableLayout& layout,
                                     const std::map<std::string, std::string>* previous);

// The active alarms, then the groups, as text.
std::string render_view(const SignalView& view, const TableLayout& layout,
                        const std::map<std::string, std::string>* previous);

// The view's values by "title/name", to compare one cycle with the next.
std::map<std::string, std::string> values_of(const SignalView& view);

}  // namespace pelhost
