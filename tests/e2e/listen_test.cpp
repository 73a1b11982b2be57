// --listen: a host that sends nothing, beside another that polls. The bus is made of
// pseudo-terminals: the simulator, and a relay that joins the polling host's line to it and
// copies both directions to the listener's.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

#include "e2e_support.h"
#include "tests/host/web/http_client.h"
#include "tests/support/strict_json_text.h"

namespace e2e {
namespace {

const std::string kRelay = PELMORA_BUS_RELAY;

// The value after "<word> " on the first line of `text` that starts with `word`.
std::string line_value(const std::string& text, const std::string& word) {
    for (const std::string& line : text_lines(text))
        if (line.rfind(word + " ", 0) == 0) return line.substr(word.size() + 1);
    return {};
}

struct Bus {
    ChildProcess sim;
    std::unique_ptr<ChildProcess> relay;
    std::string master;    // the polling host's port
    std::string listener;  // the tap

    explicit Bus(const std::vector<std::string>& sim_args) : sim(with_program(kSim, sim_args)) {
        const auto deadline = Clock::now() + kWatchdog;
        if (!sim.wait_for_stdout_lines(1, deadline)) return;
        relay = std::make_unique<ChildProcess>(std::vector<std::string>{kRelay, line_value(sim.out(), "PTY")});
        if (!relay->wait_for_stdout_lines(2, deadline)) return;
        master = line_value(relay->out(), "MASTER");
        listener = line_value(relay->out(), "LISTENER");
    }

    // Ends the relay; what came from the listener's side, as it counted it.
    std::string listener_sent() {
        relay->send_signal(SIGTERM);
        const Finished end = relay->finish(Clock::now() + kWatchdog);
        return line_value(end.out, "LISTENER SENT");
    }

    static std::vector<std::string> with_program(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        return args;
    }
};

// The listener's documents are the polling host's, member by member (the update time is each
// one's own): under a changing load every cycle's document is another, so each must be the
// one of the cycle it heard. On a clean line and on one where answers come garbled, behind
// garbage and another master's request, in pieces, or not at all.
TEST(Listen, DocumentsAreThePollingHostsAndNothingIsSent) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
    };
    const Case cases[] = {
        {"clean line", {}},
        {"faults",
         {"--bad-crc-every=7", "--garbage-every=5", "--split-every=3", "--foreign-every=4", "--drop-every=23"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sim_args = {"--scenario", "load", "--scenario-speed", "20"};
        sim_args.insert(sim_args.end(), c.faults.begin(), c.faults.end());
        Bus bus(sim_args);
        ASSERT_FALSE(bus.listener.empty()) << bus.sim.err() << (bus.relay ? bus.relay->err() : "");

        const auto deadline = Clock::now() + kWatchdog;
        ChildProcess listener(host_command({"--listen", "--port", bus.listener, "--cycles", "3", "--quiet"}));
        ChildProcess polling(host_command({"--port", bus.master, "--quiet"}));
        const Finished heard = listener.finish(deadline);
        polling.send_signal(SIGTERM);
        const Finished polled = polling.finish(deadline);
        ASSERT_FALSE(heard.killed_by_watchdog) << heard.err;
        EXPECT_EQ(heard.exit_status, 0) << heard.err;
        EXPECT_EQ(polled.exit_status, 0) << polled.err;

        std::vector<Json::Value> documents;
        for (const Json::Value& document : json_lines(polled.out)) documents.push_back(without_time(document));
        const std::vector<Json::Value> listened = json_lines(heard.out);
        ASSERT_EQ(listened.size(), 3u) << heard.err;
        for (std::size_t i = 0; i < listened.size(); ++i) {
            SCOPED_TRACE("document " + std::to_string(i + 1));
            EXPECT_TRUE(listened[i].isMember(kUpdateTime));
            EXPECT_NE(std::find(documents.begin(), documents.end(), without_time(listened[i])), documents.end())
                << "not one of the polling host's " << documents.size() << " documents\nlistener:\n"
                << heard.err << "polling host:\n"
                << polled.err;
        }
        // Each document its own: the load moved between cycles.
        EXPECT_NE(without_time(listened[0]), without_time(listened[2]));

        auto counters = final_counters(heard.err);
        EXPECT_EQ(counters["cycles"], 3) << heard.err;
        EXPECT_GE(counters["taken"], 30) << heard.err;
        EXPECT_EQ(counters["answers"], counters["taken"] + counters["skipped"]) << heard.err;
        if (!c.faults.empty()) {
            EXPECT_GT(counters["CRC errors"], 0) << heard.err;
            EXPECT_GT(counters["garbage bytes"], 0) << heard.err;
        }
        EXPECT_EQ(bus.listener_sent(), "0");
    }
}

// A listener that serves: what it hears is on the live page and in the metrics, and its status
// says it sent nothing, while the relay confirms it.
TEST(Listen, ServesWhatItHears) {
    Bus bus({});
    ASSERT_FALSE(bus.listener.empty()) << bus.sim.err();
    const auto deadline = Clock::now() + kWatchdog;
    ChildProcess listener(host_command({"--listen", "--port", bus.listener, "--serve", "127.0.0.1:0", "--quiet"}));
    ASSERT_TRUE(listener.wait_for_stderr("serving http://127.0.0.1:", deadline)) << listener.err();
    const std::string served = line_value(listener.err(), "pelmora-host: serving");
    const int port = std::stoi(served.substr(served.rfind(':') + 1));
    ChildProcess polling(host_command({"--port", bus.master, "--quiet"}));

    // Waits for what is asserted below, each read as it stands: the cycle counter runs ahead of
    // the listener's first digest, which fills the metrics' samples and the document.
    const std::string up = "pelmora_up{unit=\"1\"} 1\n";
    // The simulator's bypass phase A: 2200 in 0.1 V.
    const std::string voltage =
        "pelmora_voltage_volts{unit=\"1\",signal=\"整机数据-旁路A相电压\",name=\"bypass.l1.voltage\",phase=\"L1\",side="
        "\"bypass\"} 220\n";
    Json::Value status;
    std::optional<test::HttpAnswer> metrics, document;
    for (;;) {
        const auto answer = test::http_get(port, "/api/status");
        ASSERT_TRUE(answer) << listener.err();
        status = test::parse_strict(answer->body);
        ASSERT_TRUE(status.isObject()) << answer->body;
        metrics = test::http_get(port, "/metrics");
        document = test::http_get(port, "/api/document");
        ASSERT_TRUE(metrics && document);
        if ((status["units"][0]["cycles"].asInt() >= 2 && status["units"][0]["link"].asString() == "link ok" &&
             metrics->body.find(up) != std::string::npos && metrics->body.find(voltage) != std::string::npos &&
             document->status == 200) ||
            Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(status["units"].size(), 1u) << status.toStyledString();
    const Json::Value& unit = status["units"][0];
    EXPECT_EQ(unit["unit"].asInt(), 1);
    EXPECT_GE(unit["cycles"].asInt(), 2) << status.toStyledString();
    EXPECT_EQ(unit["sent"].asInt(), 0);
    EXPECT_EQ(unit["link"].asString(), "link ok");
    // One unit polled by the other master on a clean line: every cycle's answers are taken. A
    // listener skips the answers it hears before its own cycle has begun (it joined the bus in
    // the middle of the other master's cycle, or its tick came after that master's first
    // request, as on a slow machine), never one it awaited.
    EXPECT_GE(unit["taken"].asInt(), 10 * unit["cycles"].asInt()) << status.toStyledString();
    EXPECT_EQ(unit["answers_heard"].asInt(), unit["taken"].asInt() + unit["skipped"].asInt())
        << status.toStyledString();
    EXPECT_GE(unit["requests_heard"].asInt(), unit["taken"].asInt()) << status.toStyledString();

    EXPECT_NE(metrics->body.find(up), std::string::npos) << metrics->body.substr(0, 400);
    EXPECT_NE(metrics->body.find(voltage), std::string::npos);
    EXPECT_NE(metrics->body.find("pelmora_frames_sent_total{unit=\"1\"} 0\n"), std::string::npos);
    EXPECT_NE(
        metrics->body.find("# TYPE pelmora_answers_taken_total counter\npelmora_answers_taken_total{unit=\"1\"} "),
        std::string::npos);
    EXPECT_NE(metrics->body.find("pelmora_answers_skipped_total{unit=\"1\"} 0\n"), std::string::npos);
    EXPECT_EQ(document->status, 200u);
    EXPECT_NE(document->body.find("\"AlertArray\""), std::string::npos);

    polling.send_signal(SIGTERM);
    listener.send_signal(SIGTERM);
    EXPECT_EQ(polling.finish(deadline).exit_status, 0);
    EXPECT_EQ(listener.finish(deadline).exit_status, 0);
    EXPECT_EQ(bus.listener_sent(), "0");
}

// What the listener cannot use is said, and the run ends as a poll's would.
TEST(Listen, ASilentBusAndAMasterThatAsksOtherThingsAreSaid) {
    Bus bus({"--units", "1,2"});
    ASSERT_FALSE(bus.listener.empty()) << bus.sim.err();
    const auto deadline = Clock::now() + kWatchdog;

    // Nobody polls: said once, and the deadline ends the run with its status.
    const Finished silent = run(host_command({"--listen", "--port", bus.listener, "--cycles", "1", "--timeout", "500",
                                              "--retries", "1", "--deadline", "3"}));
    EXPECT_EQ(silent.exit_status, 3) << silent.err;
    EXPECT_EQ(occurrences(silent.err, "nothing heard on " + bus.listener + " for 1 s"), 1u) << silent.err;
    EXPECT_NE(silent.err.find("gave up at the deadline of 3 s: unit 1 completed 0 of 1 cycles"), std::string::npos)
        << silent.err;

    // A master that reads holding registers, unit 2, and the device's first block one input
    // further on (the same function and count: only the address tells it apart). The
    // listener takes none of it and names what it hears.
    ChildProcess listener(host_command({"--listen", "--port", bus.listener, "--cycles", "1", "--deadline", "20"}));
    const std::string said = "unit 1: the master on " + bus.listener +
                             " goes round without asking for what the device reads next (read discrete inputs "
                             "10000+31); it asks read holding registers 0+2, read input registers 30000+1 of unit 2, "
                             "read discrete inputs 10001+31";
    while (!listener.wait_for_stderr(said, Clock::now() + std::chrono::milliseconds(100))) {
        ASSERT_LT(Clock::now(), deadline) << listener.err();
        run({kHost, "read", "--port", bus.master, "--timeout", "300", "--retries", "0", "holding", "0", "2"});
        run({kHost, "read", "--port", bus.master, "--timeout", "300", "--retries", "0", "--unit", "2", "input",
             "30000"});
        run({kHost, "read", "--port", bus.master, "--timeout", "300", "--retries", "0", "discrete", "10001", "31"});
    }
    listener.send_signal(SIGINT);
    const Finished stopped = listener.finish(deadline);
    EXPECT_EQ(stopped.exit_status, 130) << stopped.err;
    EXPECT_EQ(occurrences(stopped.err, "goes round without asking"), 1u) << stopped.err;
    auto counters = final_counters(stopped.err);
    EXPECT_EQ(counters["taken"], 0) << stopped.err;
    EXPECT_GE(counters["skipped"], 9) << stopped.err;
    EXPECT_EQ(bus.listener_sent(), "0");
}

TEST(Listen, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"--listen"}, "--listen needs --port: the line another master polls"},
        {{"--listen", "--port", "/dev/null", "--unit", "1,2"}, "--listen follows one unit; give one --unit"},
        {{"--listen", "--port", "/dev/null", "--write-register", "40=1"},
         "--listen sends nothing; it cannot go with --write-register"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kHost};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished run = e2e::run(argv);
        EXPECT_EQ(run.exit_status, 2) << run.err;
        EXPECT_EQ(run.err, std::string("pelmora-host: ") + c.said + " (see --help)\n");
    }
}

}  // namespace
}  // namespace e2e
