// The documents leave on a thread of their own: polling goes on while standard output is
// stuck, and what comes out is still one whole document per cycle, in the order polled.
// While serving, a terminal gets them only when asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "e2e_support.h"

namespace e2e {
namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

TEST(Output, PollingGoesOnWhileNobodyReadsAndNothingIsLostOrMixed) {
    ScratchDir dir;
    // Input A-phase voltage: 30000 / 10 as a float, 2201 -> 220.100006103515625, 2305 -> 230.5.
    const std::string shared = dir.write("shared.json", R"({"30000": 2201})");
    const std::string second = dir.write("second.json", R"({"30000": 2305})");
    const std::string err = dir.file("host.err");
    constexpr int kCycles = 12;  // two units, some 30 kB a document: far past what a pipe holds
    std::string host;
    for (const std::string& arg :
         host_command({"--unit", "1,2", "--cycles", std::to_string(kCycles), "--sim-arg=--units=1,2",
                       "--sim-arg=--image=" + shared, "--sim-arg=--unit-image=2=" + second}))
        host += quoted(arg) + " ";
    // The reader starts only once the host has said its last status line: the polling ended
    // while the documents could not be written.
    const std::string reader = "n=0; until grep -q 'cycles, last answer' " + quoted(err) +
                               " 2>/dev/null; do n=$((n+1)); if [ $n -gt 300 ]; then echo 'reader gave up' >&2;"
                               " break; fi; sleep 0.1; done; cat";
    const Finished run = e2e::run({"/bin/sh", "-c", host + "2>" + quoted(err) + " | { " + reader + "; }"});
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err.find("reader gave up"), std::string::npos) << "the polling waited for the output";

    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 2u * kCycles);
    const Json::Value first[] = {without_time(lines[0]["document"]), without_time(lines[1]["document"])};
    const double voltage[] = {220.100006103515625, 230.5};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        const std::size_t u = i % 2;
        EXPECT_EQ(lines[i]["unit"].asInt(), static_cast<int>(u) + 1) << "out of order";
        const Json::Value& document = lines[i]["document"];
        EXPECT_EQ(document["整机数据-输入A相电压"], Json::Value(voltage[u]));
        EXPECT_EQ(without_time(document), first[u]);
    }
}

// A cycle's document goes to the output thread once the next request is on its way. When
// that request waits for the next tick, ten minutes off here, the document must not wait too.
TEST(Output, ADocumentDoesNotWaitForTheNextTick) {
    ChildProcess host(host_command({"--interval", "600000"}));
    ASSERT_TRUE(host.wait_for_stdout_lines(1, Clock::now() + kWatchdog)) << host.err();
    host.send_signal(SIGTERM);
    const Finished end = host.finish(Clock::now() + kWatchdog);
    EXPECT_EQ(end.exit_status, 0) << end.err;
    EXPECT_EQ(json_lines(end.out).size(), 1u);
}

struct OnTerminal {
    int exit_status;  // -1: ended by a signal, or killed at the watchdog
    std::string screen;
    std::string err;
};

// Runs `argv` with its standard output on a pseudo-terminal read here and its standard error
// in a file of `dir`.
OnTerminal run_on_terminal(const std::vector<std::string>& argv, const ScratchDir& dir) {
    OnTerminal result{-1, "", ""};
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
    const std::string terminal = ::ptsname(master);
    const std::string err_path = dir.file("stderr");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // Read until every holder of the terminal has closed it (EIO), or the watchdog.
    const auto deadline = Clock::now() + kWatchdog;
    char buffer[4096];
    int status = 0;
    bool reaped = false;
    while (!reaped && Clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                result.screen.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
        }
        // Nothing to read: the host may have ended (its simulator may still hold the terminal).
        reaped = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    }
    ::close(master);
    std::ifstream in(err_path);
    result.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

const char* const kHeldBack = "documents are not printed to a terminal while serving";

TEST(Output, ServingKeepsDocumentsOffATerminalUnlessAsked) {
    const std::vector<std::string> serve = {"--serve", "127.0.0.1:0", "--cycles", "2", "--quiet"};
    ScratchDir dir;
    std::vector<std::string> args = serve;
    const OnTerminal held = run_on_terminal(host_command(args), dir);
    EXPECT_EQ(held.exit_status, 0) << held.err;
    EXPECT_EQ(held.screen.find("{\"AlertArray\""), std::string::npos) << held.screen.substr(0, 200);
    EXPECT_EQ(occurrences(held.err, kHeldBack), 1u) << held.err;

    args.push_back("--print");
    const OnTerminal printed = run_on_terminal(host_command(args), dir);
    EXPECT_EQ(printed.exit_status, 0) << printed.err;
    EXPECT_EQ(occurrences(printed.screen, "{\"AlertArray\""), 2u) << printed.screen.substr(0, 200);
    EXPECT_EQ(printed.err.find(kHeldBack), std::string::npos) << printed.err;

    // A pipe gets them without asking.
    const Finished piped = e2e::run(host_command(serve));
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(json_lines(piped.out).size(), 2u);
    EXPECT_EQ(piped.err.find(kHeldBack), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace e2e
