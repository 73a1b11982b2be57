/*
 * Splits a line into words in one pass and quotes a value the other way round: what quoted()
 * returns, split_words reads back as one equal word.
 */
#include "host/nut/nut_words.h"

namespace pelhost {

std::optional<std::vector<std::string>> split_words(std::string_view line, bool comments) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty() so that "" still counts as a word, an empty one.
    bool in_word = false;
    bool in_quotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Tested before quotes, blanks and '#', so an escaped one of these is plain text: \" does
        // not close a quote and \# starts no comment.
        if (c == '\\') {
            if (i + 1 >= line.size()) return std::nullopt;
            word += line[++i];
            in_word = true;
            continue;
        }
        if (in_quotes) {
            if (c == '"')
                in_quotes = false;
            else
                word += c;
            continue;
        }
        if (c == '"') {
            in_quotes = true;
            in_word = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        // Only at a word's start: a#b stays one word.
        if (comments && c == '#' && !in_word) break;
        word += c;
        in_word = true;
    }
    if (in_quotes) return std::nullopt;
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::string quoted(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace pelhost
