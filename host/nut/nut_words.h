// A line of the NUT protocol, or of a users file, split into its words: separated by blanks,
// a word "in quotes" may hold blanks, and a backslash takes the next character as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelhost {

// The words of `line`; nothing when a quote is left open or the line ends in a backslash.
// With `comments`, a word that begins with '#' ends the line.
std::optional<std::vector<std::string>> split_words(std::string_view line, bool comments = false);

// A value as the protocol quotes it: "..." with '"' and '\' escaped by a backslash.
std::string quoted(std::string_view value);

}  // namespace pelhost
