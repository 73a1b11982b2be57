// The 801 document taken apart for people (the live page, `show`) and for Prometheus: its members grouped by their
// name prefixes, its numbers rounded to their registers' resolution, its alarm flags.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/view/alarm_groups.h"

namespace pelhost {

struct SignalRow {
    std::string name;              // the member's full name
    std::string text;              // as shown: a text, or a number rounded to its resolution
    std::optional<double> number;  // the value shown, for numeric members
};

struct SignalGroup {
    std::string prefix;  // e.g. "整机数据-"; empty for members of no known group
    std::string title;
    std::vector<SignalRow> rows;
};

struct DocumentDigest {
    std::vector<SignalGroup> groups;                   // in the order a person reads them
    std::vector<std::pair<std::string, bool>> alarms;  // "AlertArray": true = active
    std::string update_time;                           // "更新时间"
};

// False with `error` set when `text` is not a JSON object.
bool digest_document(const std::string& text, DocumentDigest& digest, std::string& error);
void digest_document(const Json::Value& document, DocumentDigest& digest);

}  // namespace pelhost
