// The signal document as a person reads it: grouped by the member-name prefixes the document
// uses, active alarms first, numbers rounded to the resolution their register gives.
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

// Every member name and its value text, the alarm array aside.
std::vector<std::pair<std::string, std::string>> named_values(const Json::Value& document);

// Columns a text takes in a terminal: two for the wide CJK characters.
std::size_t display_width(const std::string& text);

// The view as text `width` columns wide (0: one signal a line). Rows whose value differs
// from `previous` (name -> value, from the previous cycle) are marked with "*".
std::string render_view(const SignalView& view, std::size_t width, const std::map<std::string, std::string>* previous);

// The view's values by "title/name", to compare one cycle with the next.
std::map<std::string, std::string> values_of(const SignalView& view);

}  // namespace pelhost
