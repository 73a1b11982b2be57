// --config FILE: the command line's options in TOML, read by CLI11's own reader. A key is an
// option's long name without its dashes (port = "/dev/ttyUSB0", nut-users = "..."); what the
// command line gives wins over the file.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace pelhost {

// CLI11's TOML reader, which also keeps the file's text, so that a refusal can name its line,
// and refuses what the options could not take as written:
//  - a [section] or a dotted key: it would reach a command's own options, not the polling ones;
//  - a list for an option that takes one value (CLI11 would keep its last item).
class ConfigFileReader : public CLI::ConfigBase {
public:
    explicit ConfigFileReader(const CLI::App& app) : app_(app) {}

    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override;

    // The line, from 1, where `key` is set (or `[key]` opens); 0 when the file has none.
    std::size_t line_of(const std::string& key) const;

private:
    const CLI::App& app_;
    mutable std::string text_;  // the file last read
};

// When `e` came from the config file `path`: what went wrong as "PATH:LINE: ...", with the key
// by its name. `worded` is the error as the command line's would be said. Empty when the error
// is not the file's (an option on the command line).
std::string config_error(const CLI::Error& e, const std::string& worded, const std::string& path,
                         const ConfigFileReader& reader, int argc, const char* const* argv);

}  // namespace pelhost
