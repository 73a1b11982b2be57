// JSON a person wrote (a settings file, a register image), read strictly: one root, no
// comments, no trailing text. What is wrong with it comes back on one line. Header-only: the
// simulator reads its images the same way.
#pragma once

#include <json/reader.h>

#include <memory>
#include <string>

namespace pelhost {

// `text` with its line breaks made spaces and its trailing blanks gone.
inline std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// False with `why` (one line) when `text` is not strict JSON.
inline bool parse_strict_json(const std::string& text, Json::Value& root, std::string& why) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (reader->parse(text.data(), text.data() + text.size(), &root, &why)) return true;
    why = one_line(why);
    return false;
}

}  // namespace pelhost
