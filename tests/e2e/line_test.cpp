// The serial line as a shared, fallible resource: held exclusively, lost and found again
// without a restart, and let go cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "e2e_support.h"

namespace e2e {
namespace {

// Points `link` at `target` in one step, as udev does for a /dev/serial/by-id name.
void point_link(const std::string& link, const std::string& target) {
    const std::string fresh = link + ".new";
    std::filesystem::remove(fresh);
    std::filesystem::create_symlink(target, fresh);
    std::filesystem::rename(fresh, link);
}

// Each framing a UPS may be set to, with a simulator set the same way: the port opens with it
// (a pseudo-terminal takes no parity bit) and the cycle completes.
TEST(Line, PollsInEveryFraming) {
    for (const char* framing : {"8N1", "8E1", "8O1", "8N2"}) {
        SCOPED_TRACE(framing);
        const Finished run = e2e::run(host_command({"--cycles", "1", "--baud", "19200", "--framing", framing}));
        ASSERT_FALSE(run.killed_by_watchdog) << run.err;
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(json_lines(run.out).size(), 1u) << run.err;
    }
}

// The line opens as the device asks (9600 Bd, serial option 1: 8N1); --baud and --framing
// override it, and a run says so once, only when they differ.
TEST(Line, OptionsThatOverrideTheDevicesLineAreSaidOnce) {
    struct Case {
        std::vector<std::string> args;
        const char* said;  // nullptr: nothing said
    };
    const Case cases[] = {
        {{}, nullptr},
        {{"--baud", "9600", "--framing", "8N1"}, nullptr},
        {{"--baud", "19200"}, "--baud 19200 overrides the device's 9600 Bd"},
        {{"--framing", "8E1"}, "--framing 8E1 overrides the device's 8N1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--cycles", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.size() > 2 ? args[2] + " " + args[3] : "no line options");
        const Finished run = e2e::run(host_command(args));
        ASSERT_FALSE(run.killed_by_watchdog) << run.err;
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(json_lines(run.out).size(), 2u) << run.err;
        std::size_t said = 0;
        for (auto at = run.err.find("overrides"); at != std::string::npos; at = run.err.find("overrides", at + 1))
            ++said;
        EXPECT_EQ(said, c.said ? 1u : 0u) << run.err;
        if (c.said) {
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        }
    }
}

TEST(Line, ReopensAVanishedPortAndCarriesOn) {
    ScratchDir dir;
    const std::string port = dir.file("ttyUPS");
    auto first = std::make_unique<Simulator>();
    ASSERT_FALSE(first->path.empty()) << first->process.err();
    point_link(port, first->path);

    // Cycles enough that the poll is still running when the second document is printed: the
    // printing comes after the polling, and under emulation far after it.
    constexpr std::size_t kCycles = 100;
    ChildProcess host(host_command({"--port", port, "--cycles", std::to_string(kCycles)}));
    const auto deadline = Clock::now() + kWatchdog;
    ASSERT_TRUE(host.wait_for_stdout_lines(2, deadline)) << host.err();

    // The adapter is pulled: its name goes first, so that a pseudo-terminal another test
    // opens meanwhile under the freed number is never taken for ours; then the line dies.
    point_link(port, dir.file("unplugged"));
    first.reset();
    ASSERT_TRUE(host.wait_for_stderr("lost " + port, deadline)) << host.err();

    Simulator second;  // plugged in again, under the same name
    ASSERT_FALSE(second.path.empty()) << second.process.err();
    point_link(port, second.path);

    const Finished run = host.finish(deadline);
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(json_lines(run.out).size(), kCycles);
    EXPECT_EQ(occurrences(run.err, "lost " + port), 1u) << "the loss is reported once: " << run.err;
    EXPECT_EQ(occurrences(run.err, port + " is back"), 1u) << run.err;
}

TEST(Line, SecondHostOnABusyPortIsRefusedAndFirstStopsCleanly) {
    Simulator sim;
    ASSERT_FALSE(sim.path.empty()) << sim.process.err();
    ChildProcess first(host_command({"--port", sim.path}));
    const auto deadline = Clock::now() + kWatchdog;
    ASSERT_TRUE(first.wait_for_stdout_lines(1, deadline)) << first.err();

    const Finished second = run(host_command({"--port", sim.path, "--cycles", "1"}));
    EXPECT_EQ(second.exit_status, 2);
    EXPECT_EQ(second.err.rfind("pelmora-host: port " + sim.path + " is busy", 0), 0u) << second.err;
    EXPECT_EQ(text_lines(second.err).size(), 1u) << second.err;
    EXPECT_TRUE(second.out.empty());

    first.send_signal(SIGTERM);
    const Finished stopped = first.finish(deadline);
    ASSERT_FALSE(stopped.killed_by_watchdog) << stopped.err;
    EXPECT_EQ(stopped.exit_status, 0) << "a run without --cycles ends by a signal once it has cycles: " << stopped.err;
    EXPECT_GE(final_counters(stopped.err)["cycles"], 1) << "a status line at exit: " << stopped.err;
}

TEST(Line, SaysPlainlyWhenTheUpsFallsSilent) {
    ChildProcess host(host_command({"--status", "1", "--timeout", "100", "--sim-arg=--drop-every=1"}));
    const auto deadline = Clock::now() + kWatchdog;
    EXPECT_TRUE(host.wait_for_stderr("last answer never, no answer for ", deadline)) << host.err();
    host.send_signal(SIGTERM);
    const Finished stopped = host.finish(deadline);
    ASSERT_FALSE(stopped.killed_by_watchdog) << stopped.err;
    EXPECT_EQ(stopped.exit_status, 128 + SIGTERM) << "stopped before any cycle: not a success";
    EXPECT_TRUE(stopped.out.empty());
}

}  // namespace
}  // namespace e2e
