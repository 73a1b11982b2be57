/*
 * Turns a JSON object of register addresses and values into a checked list of entries.
 * read_image_file loads the text and puts the path in front of an error; parse_image walks the
 * object and passes each member to check_entry, which ties the address to a table and limits the
 * value to what that table holds. Errors travel back as text in the result, not as exceptions.
 */
#include "sim/model/image_file.h"

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "host/base/strict_json.h"
#include "sim/model/register_image.h"

namespace upssim {
namespace {

using pelhost::one_line;

// Plain decimal digits only: "030000", "+1" or " 1" are rejected rather than guessed at.
bool parse_address(const std::string& key, long& address) {
    // Five digits are enough for the highest address, 30119, and keep the sum below far from
    // overflow. "0" passes as a holding register, while "00" does not.
    if (key.empty() || key.size() > 5 || (key.size() > 1 && key[0] == '0')) return false;
    address = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
        address = address * 10 + (c - '0');
    }
    return true;
}

std::string check_entry(const std::string& key, const Json::Value& value, ImageEntry& entry) {
    long address = 0;
    std::optional<Table> table;
    // parse_address must come first, as it fills `address` for table_of. The table found is kept
    // because it sets the value limit: 1 for "10064", 65535 for "30000".
    if (!parse_address(key, address) || !(table = table_of(address)))
        return "key \"" + key +
               "\" is not an address (discrete inputs 10000-10096, input registers "
               "30000-30119, holding registers 0-999)";
    // Looks at the stored JSON type, so true, "1" and 1.0 are refused instead of converted.
    const bool integer = value.type() == Json::intValue || value.type() == Json::uintValue;
    const Json::LargestInt max = *table == Table::discrete_input ? 1 : 65535;
    if (!integer || value.asLargestInt() < 0 || value.asLargestInt() > max)
        return "value of \"" + key + "\" must be an integer from 0 to " + std::to_string(max) + ", got " +
               one_line(value.toStyledString());
    entry = {static_cast<int>(address), static_cast<int>(value.asLargestInt())};
    return {};
}

}  // namespace

ImageFileResult parse_image(const std::string& text) {
    ImageFileResult result;
    Json::Value root;
    std::string parse_error;
    if (!pelhost::parse_strict_json(text, root, parse_error)) {
        result.error = "not valid JSON: " + parse_error;
        return result;
    }
    if (!root.isObject()) {
        result.error = "must be a JSON object of \"address\": value";
        return result;
    }
    for (auto it = root.begin(); it != root.end(); ++it) {
        ImageEntry entry{};
        if (std::string why = check_entry(it.name(), *it, entry); !why.empty()) {
            result.error = why;
            // The first bad entry empties the list, so a result with an error has no entries that
            // could be applied by mistake.
            result.entries.clear();
            return result;
        }
        result.entries.push_back(entry);
    }
    return result;
}

ImageFileResult read_image_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        in.setstate(std::ios::badbit);  // libstdc++ throws on a read error such as EISDIR
    }
    // A file that did not open also ends up here, with empty text. A readable empty file passes
    // this test and is left to the JSON parser.
    if (!in.is_open() || in.bad()) return {{}, path + ": cannot read it: " + std::strerror(errno)};
    ImageFileResult result = parse_image(text);
    if (!result.error.empty()) result.error = path + ": " + result.error;
    return result;
}

}  // namespace upssim
