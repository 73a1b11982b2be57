/*
 * Turns each cycle's document into one output line; with several units, unit 3's {"a":1} becomes
 * {"unit":3,"document":{"a":1}}. Trailing newlines go first, since the text may be wrapped.
 */
#include "host/tool/json_lines.h"

#include "host/tool/json_utf8.h"

namespace pelhost {

bool JsonLines::take(const CycleReport& report) {
    std::string document = report.document;
    while (!document.empty() && (document.back() == '\n' || document.back() == '\0')) document.pop_back();
    if (utf8_) document = unescape_unicode(document);
    if (several_units_) document = "{\"unit\":" + std::to_string(report.unit) + ",\"document\":" + document + "}";
    return output_.write_line(document + "\n");
}

}  // namespace pelhost
