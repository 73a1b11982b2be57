// The documents leave on a thread of their own: polling goes on while standard output is
// stuck, and what comes out is still one whole document per cycle, in the order polled.
#include <gtest/gtest.h>

#include <csignal>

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

}  // namespace
}  // namespace e2e
