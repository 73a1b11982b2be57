// A UPS behind a serial device server in raw TCP mode: the simulator serves its RTU frames
// over TCP (--tcp) and the host polls, writes and rides out dropped connections through
// --port tcp://HOST:PORT as it does on a serial line.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e_support.h"

namespace e2e {
namespace {

// A simulator listening on a free port of the loopback; its address from the "TCP <address>" line.
struct TcpSimulator {
    ChildProcess process;
    std::string port;  // tcp://127.0.0.1:N, empty when it did not start

    explicit TcpSimulator(std::vector<std::string> args = {}) : process(command(std::move(args))) {
        if (process.wait_for_stdout_lines(1, Clock::now() + kWatchdog)) {
            const std::string line = process.out().substr(0, process.out().find('\n'));
            if (line.rfind("TCP ", 0) == 0) port = "tcp://" + line.substr(4);
        }
    }

    static std::vector<std::string> command(std::vector<std::string> args) {
        args.insert(args.begin(), {kSim, "--tcp", "127.0.0.1:0"});
        return args;
    }
};

TEST(Tcp, PollsWritesAndReadsBackThroughASerialServer) {
    TcpSimulator sim;
    ASSERT_FALSE(sim.port.empty()) << sim.process.err();

    const Finished polled = run(host_command({"--port", sim.port, "--cycles", "2"}));
    ASSERT_FALSE(polled.killed_by_watchdog) << polled.err;
    EXPECT_EQ(polled.exit_status, 0) << polled.err;
    const auto documents = json_lines(polled.out);
    ASSERT_EQ(documents.size(), 2u) << polled.err;
    for (const Json::Value& document : documents) EXPECT_EQ(without_time(document), clean_document());
    EXPECT_NE(polled.err.find(sim.port + " unit 1: 20 sent, 20 answered, 0 timeouts"), std::string::npos) << polled.err;

    // 40 = 0x0028, 1234 = 0x04D2: function 6, then the register read back with function 3.
    const Finished written = run(host_command({"--port", sim.port, "--write-register", "40=1234", "--dump"}));
    ASSERT_FALSE(written.killed_by_watchdog) << written.err;
    EXPECT_EQ(written.exit_status, 0) << written.err;
    EXPECT_NE(written.err.find("> 01 06 00 28 04 D2"), std::string::npos) << written.err;
    EXPECT_NE(written.err.find("write of 1234 to register 40 confirmed"), std::string::npos) << written.err;

    const Finished read = run({kHost, "--port", sim.port, "read", "holding", "40"});
    EXPECT_EQ(read.exit_status, 0) << read.err;
    EXPECT_EQ(read.out, "40\t1234\t0x04D2\n") << read.err;
}

// The connection is closed at the 15th request of each: in the second cycle's fifth block,
// with that request unanswered. Each loss is said once, each return once, and the cycles that
// complete are whole.
TEST(Tcp, ReconnectsWhenTheServerDropsTheConnectionMidCycle) {
    TcpSimulator sim({"--drop-connection-after", "15"});
    ASSERT_FALSE(sim.port.empty()) << sim.process.err();

    const Finished run = e2e::run(host_command({"--port", sim.port, "--cycles", "3"}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const auto documents = json_lines(run.out);
    ASSERT_EQ(documents.size(), 3u) << run.err;
    for (const Json::Value& document : documents) EXPECT_EQ(without_time(document), clean_document());
    const std::size_t lost = occurrences(run.err, "lost " + sim.port + " (connection closed by the server)");
    EXPECT_GE(lost, 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, sim.port + " is back; polling again"), lost) << run.err;
    EXPECT_EQ(final_counters(run.err)["timeouts"], 0) << "a lost connection is no timeout: " << run.err;
}

// One master at a time: a second host's connection is closed at once and the first polls on.
TEST(Tcp, ASecondMasterIsRefusedWhileTheFirstPollsOn) {
    TcpSimulator sim;
    ASSERT_FALSE(sim.port.empty()) << sim.process.err();
    ChildProcess first(host_command({"--port", sim.port}));
    const auto deadline = Clock::now() + kWatchdog;
    ASSERT_TRUE(first.wait_for_stdout_lines(1, deadline)) << first.err();

    const Finished second = run(host_command({"--port", sim.port, "--cycles", "1", "--deadline", "2"}));
    EXPECT_EQ(second.exit_status, 3) << second.err;
    EXPECT_NE(second.err.find("lost " + sim.port + " (connection closed by the server)"), std::string::npos)
        << second.err;
    EXPECT_TRUE(second.out.empty());

    const std::size_t before = text_lines(first.out()).size();
    ASSERT_TRUE(first.wait_for_stdout_lines(before + 2, deadline)) << first.err();
    first.send_signal(SIGTERM);
    const Finished stopped = first.finish(deadline);
    EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
    EXPECT_EQ(stopped.err.find("lost "), std::string::npos) << stopped.err;
    EXPECT_EQ(final_counters(stopped.err)["timeouts"], 0) << stopped.err;
    sim.process.send_signal(SIGTERM);
    EXPECT_TRUE(sim.process.wait_for_stderr("refused a second master from 127.0.0.1:", deadline)) << sim.process.err();
}

}  // namespace
}  // namespace e2e
