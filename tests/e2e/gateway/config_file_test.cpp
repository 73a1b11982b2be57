// --config FILE: the options in TOML run the host as the same options on the command line
// do, the command line wins over the file, and what the host cannot take is refused with the
// key's name and line before anything is polled.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(60);

// Sends `request` to 127.0.0.1:`port` and reads until `end` has come or the peer closes.
std::string ask(const std::string& address, const std::string& request, const std::string& end) {
    const auto colon = address.rfind(':');
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
    std::string got;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (got.find(end) == std::string::npos && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

// What a gateway run shows: the unit it polls, the page's server and the NUT server with the
// UPS's name, each at the address it says it bound.
struct GatewaySeen {
    Json::Value document;
    std::string status_answer;
    std::string nut_answer;
    std::string err;
};

GatewaySeen run_gateway(const std::vector<std::string>& args) {
    GatewaySeen seen;
    ChildProcess host(host_command(args));
    const std::regex http("serving http://(127\\.0\\.0\\.1:[0-9]+)");
    const std::regex nut("NUT server at (127\\.0\\.0\\.1:[0-9]+)");
    host.wait_until_stderr(
        [&](const std::string& err) { return std::regex_search(err, http) && std::regex_search(err, nut); },
        Clock::now() + kWatchdog);
    host.wait_for_stdout_lines(1, Clock::now() + kWatchdog);
    std::smatch found;
    const std::string err = host.err();
    if (std::regex_search(err, found, http))
        seen.status_answer =
            ask(found[1], "GET /api/status HTTP/1.1\r\nHost: " + found[1].str() + "\r\nConnection: close\r\n\r\n",
                "\r\n\r\n");
    if (std::regex_search(err, found, nut)) seen.nut_answer = ask(found[1], "LIST UPS\n", "END LIST UPS");
    const auto lines = text_lines(host.out());
    if (!lines.empty()) seen.document = json_lines(lines.front() + "\n").front();
    seen.err = host.err();
    return seen;
}

// One unit on the line at address 9, served to the page, to NUT and (where the host has it) to
// SNMP.
TEST(ConfigFile, SetsThePortUnitsAndServersAsTheCommandLineDoes) {
    Simulator sim({"--unit", "9"});
    ASSERT_FALSE(sim.path.empty());
    ScratchDir dir;
    std::string text = "# a gateway\n";
    text += "port = \"" + sim.path + "\"\n";
    text += "unit = \"9\"\nserve = \"127.0.0.1:0\"\nnut = \"127.0.0.1:0\"\nnut-name = \"rack-ups\"\n";
    text += "history = \"" + dir.file("from-file.db") + "\"\n";
    std::vector<std::string> command_line = {
        "--port", sim.path,      "--unit",     "9",        "--serve",   "127.0.0.1:0",
        "--nut",  "127.0.0.1:0", "--nut-name", "rack-ups", "--history", dir.file("from-command-line.db")};
#ifdef PELMORA_HAVE_NETSNMP
    // No snmpd is needed: the subagent waits for one.
    const std::string agentx = "unix:" + dir.file("agentx");
    text += "snmp-agentx = \"" + agentx + "\"\nsnmp-unit = 9\n";
    command_line.insert(command_line.end(), {"--snmp-agentx", agentx, "--snmp-unit", "9"});
#endif
    const std::string config = dir.write("pelmora-host.toml", text);
    for (const auto& args : {std::vector<std::string>{"--config", config}, command_line}) {
        SCOPED_TRACE(args.front());
        const GatewaySeen seen = run_gateway(args);
        // Unit 9's document: the simulator answers no other address.
        EXPECT_TRUE(seen.document.isObject()) << seen.err;
        EXPECT_EQ(seen.status_answer.rfind("HTTP/1.1 200", 0), 0u) << seen.status_answer << seen.err;
        EXPECT_NE(seen.nut_answer.find("UPS rack-ups "), std::string::npos) << seen.nut_answer << seen.err;
#ifdef PELMORA_HAVE_NETSNMP
        EXPECT_NE(seen.err.find("SNMP subagent for unit 9 at " + agentx + "\n"), std::string::npos) << seen.err;
#endif
    }
    EXPECT_TRUE(std::ifstream(dir.file("from-file.db")).good());
    EXPECT_TRUE(std::ifstream(dir.file("from-command-line.db")).good());
}

// The file names a unit nobody answers for and a port that is not there; the command line's
// port and unit are polled, and the file's cycles end the run.
TEST(ConfigFile, TheCommandLineWinsOverTheFile) {
    Simulator sim;
    ASSERT_FALSE(sim.path.empty());
    ScratchDir dir;
    const std::string config =
        dir.write("c.toml", "port = \"/dev/pelmora-no-such-port\"\nunit = \"7\"\ncycles = 2\ntimeout = \"soon\"\n");
    const Finished f = run(host_command({"--config", config, "--port", sim.path, "--unit", "1", "--timeout", "1000"}));
    EXPECT_EQ(f.exit_status, 0) << f.err;
    EXPECT_EQ(json_lines(f.out).size(), 2u);
}

TEST(ConfigFile, WhatTheHostCannotTakeIsRefusedWithItsKeyAndLine) {
    struct Case {
        const char* text;
        const char* said;  // after "FILE:"
    };
    const Case cases[] = {
        {"port = \"/dev/ttyUSB0\"\n\nbogus = 3\n", "3: unknown key \"bogus\""},
        {"# the wait\ntimeout = \"soon\"\n", "2: timeout needs a whole number from 1 to 600000, got \"soon\""},
        {"nut = \"127.0.0.1:3493\"\nnut-runtime-low = -5\n", "2: nut-runtime-low needs a whole number"},
        {"framing = \"7X9\"\n", "1: framing needs 8N1, 8E1, 8O1 or 8N2"},
        {"snmp-agentx = \"udp:161\"\n", "1: snmp-agentx needs unix:/PATH, /PATH or tcp:HOST:PORT"},
        {"dump = \"maybe\"\n", "1: Could not convert: dump = maybe"},
        // CLI11 would keep the list's last item: unit 2 alone.
        {"unit = [1, 2]\n", "1: unit takes one value, not a list"},
        // A section would reach show's own options.
        {"port = \"/dev/ttyUSB0\"\n[show]\nwatch = true\n", "2: [show]: the options go at the top of the file"},
        {"nut.name = \"x\"\n", "1: unknown key \"nut.name\""},
        {"config = \"other.toml\"\n", "1: config cannot be set in a config file"},
        {"version = true\n", "1: version cannot be set in a config file"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string config = dir.write("c.toml", c.text);
        const Finished f = run({kHost, "--config", config, "--cycles", "1"});
        EXPECT_EQ(f.exit_status, 2);
        EXPECT_NE(f.err.find("pelmora-host: " + config + ":" + c.said), std::string::npos) << f.err;
        EXPECT_EQ(f.out, "");
    }
    const Finished missing = run({kHost, "--config", dir.file("none.toml")});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_NE(missing.err.find("--config " + dir.file("none.toml") + ": No such file or directory"), std::string::npos)
        << missing.err;
}

// The file the service reads names every option of the polling command, and runs as it is.
TEST(ConfigFile, TheShippedFileNamesEveryOptionAndRuns) {
    const std::string shipped = PELMORA_SOURCE_DIR "/dist/pelmora-host.toml";
    std::ifstream in(shipped);
    ASSERT_TRUE(in.good()) << shipped;
    std::set<std::string> keys;
    const std::regex key_line("^#? ?([a-z0-9-]+) = ");
    for (std::string line; std::getline(in, line);) {
        std::smatch found;
        if (std::regex_search(line, found, key_line)) keys.insert(found[1]);
    }
    const Finished help = run({kHost, "--help"});
    const std::string options = help.out.substr(0, help.out.find("Subcommands:"));
    const std::regex option_line("\n  (?:-h,)?--([a-z0-9-]+)");
    std::size_t listed = 0;
    for (auto it = std::sregex_iterator(options.begin(), options.end(), option_line); it != std::sregex_iterator();
         ++it) {
        const std::string name = (*it)[1];
        if (name == "help" || name == "version" || name == "config") continue;
        ++listed;
        EXPECT_EQ(keys.count(name), 1u) << "--" << name << " is not in " << shipped;
    }
    EXPECT_GT(listed, 20u);

    Simulator sim;
    ASSERT_FALSE(sim.path.empty());
    ScratchDir dir;
    const Finished f =
        run(host_command({"--config", shipped, "--port", sim.path, "--history", dir.file("h.db"), "--cycles", "1"}));
    EXPECT_EQ(f.exit_status, 0) << f.err;
    EXPECT_EQ(json_lines(f.out).size(), 1u);
    EXPECT_TRUE(std::ifstream(dir.file("h.db")).good());
}

}  // namespace
}  // namespace e2e
