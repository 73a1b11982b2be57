#include "host/view/json_lines.h"

#include "host/view/json_utf8.h"

namespace pelhost {

bool JsonLines::take(const CycleReport& report) {
    std::string_view text = report.document;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.remove_suffix(1);
    // The plain line is the plug-in's text as it stands: written from where it lies.
    if (!utf8_ && !several_units_) return output_.write_line_of(text);
    std::string document(text);
    if (utf8_) document = unescape_unicode(document);
    if (several_units_) document = "{\"unit\":" + std::to_string(report.unit) + ",\"document\":" + document + "}";
    return output_.write_line_of(document);
}

}  // namespace pelhost
