/*
 * Reads the options file through CLI11 and words a failure so that it points into the file.
 * from_config() stores the raw text before parsing, then throws RefusedKey for items the options
 * could not take. config_error() sorts a caught error by its type and has line_of() search the
 * stored text for the key, so it must be given the same reader that read the file.
 */
#include "host/cli/config_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

namespace pelhost {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A key as written: bare, "quoted" or 'quoted'.
std::string unquoted(const std::string& key) {
    // The size test keeps a lone quote character from counting as both its opening and closing
    // quote.
    if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front())
        return key.substr(1, key.size() - 2);
    return key;
}

// The thrown refusals of the reader itself carry their key, so that the line can be found.
class RefusedKey : public CLI::ConfigError {
public:
    RefusedKey(std::string key, const std::string& why) : CLI::ConfigError(why), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

// Matches both "--port X" and "--port=X". The '=' is part of the prefix test, so "--port-name"
// does not count as "--port". The search ends at a bare "--", since what follows it is not an
// option.
bool given_on_command_line(const std::string& option, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == option || arg.rfind(option + "=", 0) == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<CLI::ConfigItem> ConfigFileReader::from_config(std::istream& input) const {
    // Reading uses up the stream, so the text is stored first and CLI11 parses a copy.
    text_.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    std::istringstream copy(text_);
    std::vector<CLI::ConfigItem> read = CLI::ConfigBase::from_config(copy);
    for (const CLI::ConfigItem& item : read) {
        if (!item.parents.empty()) {
            const std::string& section = item.parents.front();
            // CLI11 marks the start and end of a section with items of these names. The start
            // marker comes before the section's keys, so an item with parents that gets past this
            // test is a dotted key.
            if (item.name == "++" || item.name == "--")
                throw RefusedKey(section, "[" + section + "]: the options go at the top of the file, under no section");
            throw RefusedKey(item.fullname(), "unknown key \"" + item.fullname() +
                                                  "\": a key is an option's name without its -- (no dots)");
        }
        // A name that matches no option passes here, because the lookup then returns null. Options
        // that take all their values may have a list.
        if (item.inputs.size() > 1) {
            const CLI::Option* option = app_.get_option_no_throw("--" + item.name);
            if (option && option->get_multi_option_policy() != CLI::MultiOptionPolicy::TakeAll &&
                option->get_items_expected_max() <= 1)
                throw RefusedKey(item.name, item.name + " takes one value, not a list");
        }
    }
    return read;
}

// Returns the first line that matches. A header line is compared by its bracketed name only, never
// as a key.
std::size_t ConfigFileReader::line_of(const std::string& key) const {
    std::istringstream lines(text_);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            const auto close = text.find(']');
            // For "[net]" the bracket is at 4, so substr(1, 3) gives "net".
            if (close != std::string::npos && unquoted(trimmed(text.substr(1, close - 1))) == key) return number;
            continue;
        }
        // Only the first '=' splits the line, so a value may contain more of them.
        const auto eq = text.find('=');
        if (eq != std::string::npos && unquoted(trimmed(text.substr(0, eq))) == key) return number;
    }
    return 0;
}

std::string config_error(const CLI::Error& e, const std::string& worded, const std::string& path,
                         const ConfigFileReader& reader, int argc, const char* const* argv) {
    const auto at = [&](const std::string& key) {
        const std::size_t line = reader.line_of(key);
        return path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": ";
    };
    const std::string what = e.what();
    if (dynamic_cast<const CLI::FileError*>(&e)) {
        // Opening the file again tells a missing or forbidden file, whose errno is reported below,
        // from one that opens but could not be read.
        if (std::FILE* file = std::fopen(path.c_str(), "r")) {
            std::fclose(file);
            return "--config " + path + ": cannot be read";
        }
        return "--config " + path + ": " + std::strerror(errno);
    }
    // RefusedKey is itself a ConfigError, so it has to be tested before the general case or its
    // key would be lost.
    if (const auto* refused = dynamic_cast<const RefusedKey*>(&e)) return at(refused->key()) + what;
    if (dynamic_cast<const CLI::ConfigError*>(&e)) {
        // "INI was not able to parse KEY", "KEY: This option is not allowed in a configuration file"
        const std::string unknown = "INI was not able to parse ";
        if (what.rfind(unknown, 0) == 0) {
            const std::string key = what.substr(unknown.size());
            return at(key) + "unknown key \"" + key + "\": a key is one of pelmora-host's options without its --";
        }
        const auto colon = what.find(": This option is not allowed");
        if (colon != std::string::npos) {
            const std::string key = what.substr(0, colon);
            return at(key) + key + " cannot be set in a config file";
        }
        return path + ": " + what;
    }
    // A value the option refused: "--timeout needs a whole number ...", "Could not convert: --dump = maybe".
    const auto dashes = worded.find("--");
    if (dashes == std::string::npos) return "";
    const auto end = worded.find_first_of(" =:,", dashes);
    const std::string option = worded.substr(dashes, end == std::string::npos ? std::string::npos : end - dashes);
    const std::string key = option.substr(2);
    // The command line wins over the file, so an option given there is taken as the source of the
    // bad value. A key the file does not set cannot be at fault either.
    if (key.empty() || given_on_command_line(option, argc, argv) || reader.line_of(key) == 0) return "";
    return at(key) + worded.substr(0, dashes) + key + worded.substr(dashes + option.size());
}

}  // namespace pelhost
