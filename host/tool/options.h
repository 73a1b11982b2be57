// The command line of pelmora-host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelhost {

enum class Command { poll, signals, history, help };

// A register write to make after the first completed cycle: 206 with one value, 210 with more.
struct WriteRequest {
    bool multiple = false;
    uint16_t address = 0;
    std::vector<uint16_t> values;
};

struct Options {
    Command command = Command::poll;

    std::string plugin;  // empty: ../lib/pelmora.so beside the executable
    unsigned int device_id = 1;
    std::string settings_path;  // empty: {}
    std::string port;           // empty: start the simulator on its own pseudo-terminal
    int baud = 9600;
    std::optional<int> unit;  // unset: the settings' or 1
    std::vector<std::string> sim_args;
    int interval_ms = 1000;
    int timeout_ms = 1000;
    int retries = 2;
    bool echo = false;
    int status_s = 10;
    std::optional<unsigned long> cycles;
    std::optional<WriteRequest> write;
    bool dump = false;
    std::string history_path;
    std::string serve;  // ADDR:PORT of the HTTP server; empty: none

    // history FILE [--render]
    bool render = false;
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is good
};

ParseResult parse_options(int argc, const char* const* argv);

const char* usage_text();

}  // namespace pelhost
