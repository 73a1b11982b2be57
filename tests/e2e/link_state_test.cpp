// The link's state, the same in every view and at once. A simulator over TCP and one on a
// pseudo-terminal are stopped, then killed and started again, under a host that serves the
// page and /metrics and one that shows --watch. Every wait here is far shorter than the 60 s
// data-age rule, so what it sees comes from the line's own events: a request that had all its
// tries unanswered, the line gone, the next answer.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>

#include "e2e_support.h"
#include "tests/host/web/http_client.h"
#include "tests/support/strict_json_text.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Far below the data-age rule's 60 s, far above the 3 s of a request's tries.
constexpr auto kWithinTheRule = 30s;

enum class Transport { tcp, pty };

// Points `link` at `target` in one step, as udev does for a /dev/serial/by-id name.
void point_link(const std::string& link, const std::string& target) {
    const std::string fresh = link + ".new";
    std::filesystem::remove(fresh);
    std::filesystem::create_symlink(target, fresh);
    std::filesystem::rename(fresh, link);
}

// A simulator the test stops, kills and starts again where the host finds it: the same TCP
// address, or a new pseudo-terminal under the same link.
class Ups {
public:
    Ups(Transport transport, const ScratchDir& dir, const std::string& name) : transport_(transport) {
        if (transport_ == Transport::pty) {
            link_ = dir.file(name);
            unplugged_ = dir.file(name + ".unplugged");
        }
        start("127.0.0.1:0");
    }

    const std::string& port() const { return port_; }
    ChildProcess& process() { return *sim_; }

    void pause() { sim_->send_signal(SIGSTOP); }
    void resume() { sim_->send_signal(SIGCONT); }
    void kill() {
        // A pseudo-terminal's name goes first, so that another test's, opened meanwhile under the
        // freed number, is never taken for this one.
        if (transport_ == Transport::pty) point_link(link_, unplugged_);
        sim_->send_signal(SIGKILL);
        sim_->finish(Clock::now() + kWatchdog);
    }
    void restart() { start(address_); }

private:
    void start(const std::string& address) {
        std::vector<std::string> argv = {kSim};
        if (transport_ == Transport::tcp) argv.insert(argv.end(), {"--tcp", address});
        sim_ = std::make_unique<ChildProcess>(argv);
        if (!sim_->wait_for_stdout_lines(1, Clock::now() + kWatchdog)) return;
        const std::string line = sim_->out().substr(0, sim_->out().find('\n'));
        const std::string word = transport_ == Transport::tcp ? "TCP " : "PTY ";
        if (line.rfind(word, 0) != 0) return;
        if (transport_ == Transport::tcp) {
            address_ = line.substr(word.size());
            port_ = "tcp://" + address_;
        } else {
            point_link(link_, line.substr(word.size()));
            port_ = link_;
        }
    }

    Transport transport_;
    std::string link_, unplugged_;
    std::string address_;
    std::string port_;  // empty until a simulator started
    std::unique_ptr<ChildProcess> sim_;
};

// Collects the host's output until `holds` does; false at the deadline.
bool eventually(ChildProcess& host, Clock::time_point deadline, const std::function<bool()>& holds) {
    while (!holds()) {
        if (Clock::now() >= deadline) return false;
        host.wait_until_stderr([](const std::string&) { return false; }, Clock::now() + 100ms);
    }
    return true;
}

// The last status line of unit 1 on standard error from `from` on; empty when none came.
std::string last_status_line(const std::string& err, std::size_t from) {
    const std::vector<std::string> lines = text_lines(err.substr(std::min(from, err.size())));
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->find(" unit 1: ") != std::string::npos && line->find(" sent, ") != std::string::npos) return *line;
    return {};
}

// What the link is expected to say: lost with these first words, or "link ok".
struct Expected {
    bool lost;
    std::string words;         // "no answer for ", "line lost for ", "link ok"
    bool line_failed = false;  // a line failure counted and named
};

// The serving host's views as they stand: /api/status, /metrics and the status line.
struct Served {
    Json::Value unit;
    std::string metrics;
    std::string status_line;

    static Served read(int http_port, const ChildProcess& host, std::size_t err_from) {
        Served served;
        if (const auto status = test::http_get(http_port, "/api/status"))
            served.unit = test::parse_strict(status->body)["units"][0];
        if (const auto metrics = test::http_get(http_port, "/metrics")) served.metrics = metrics->body;
        served.status_line = last_status_line(host.err(), err_from);
        return served;
    }

    bool says(const Expected& e) const {
        const bool counted =
            unit["line_failures"].asInt() > 0 &&
            std::regex_search(metrics, std::regex("\npelmora_line_failures_total\\{unit=\"1\"\\} [1-9]")) &&
            status_line.find(" line failures (last: ") != std::string::npos;
        return unit.isObject() && unit["lost"].asBool() == e.lost && unit["up"].asBool() == !e.lost &&
               unit["stale"].asBool() == e.lost && unit["link"].asString().rfind(e.words, 0) == 0 &&
               metrics.find(std::string("\npelmora_up{unit=\"1\"} ") + (e.lost ? "0" : "1") + "\n") !=
                   std::string::npos &&
               !status_line.empty() &&
               (e.lost ? status_line.find(", " + e.words) != std::string::npos
                       : status_line.find(", no answer for") == std::string::npos &&
                             status_line.find(", line lost for") == std::string::npos) &&
               (!e.line_failed || counted);
    }

    std::string shown() const { return unit.toStyledString() + status_line + "\n" + metrics.substr(0, 1500); }
};

// The show --watch host's: its standard output (not a terminal) from `out_from` on, and the
// status line.
bool watch_says(const ChildProcess& host, std::size_t out_from, std::size_t err_from, const Expected& e) {
    const std::string out = host.out().substr(std::min(out_from, host.out().size()));
    const std::string status_line = last_status_line(host.err(), err_from);
    if (status_line.empty()) return false;
    if (e.lost) {
        // The top, at once: the lost link in the headline and as the first alarm, the values
        // marked as read before the loss.
        const std::regex top(" · \\d+ alarms? · " + e.words +
                             "[^\n]*\nupdated [^\n]*\nstale: these values were read before the link was lost\n"
                             "link [^\n]*\nActive alarms\n  " +
                             e.words);
        return std::regex_search(out, top) && status_line.find(", " + e.words) != std::string::npos;
    }
    // A whole table again, fresh.
    const std::regex table(" · link ok\nupdated [^\n]*\nlink [^\n]*\nActive alarms\n  [^\n]*\n\n[^\n]+\n  ");
    return std::regex_search(out, table) && status_line.find(", no answer for") == std::string::npos &&
           status_line.find(", line lost for") == std::string::npos;
}

class LinkState : public testing::TestWithParam<Transport> {};

TEST_P(LinkState, EveryViewSaysAtOnceThatTheLinkIsLostAndThatItIsBack) {
    ScratchDir dir;
    Ups served_ups(GetParam(), dir, "ttyA");
    Ups watched_ups(GetParam(), dir, "ttyB");
    ASSERT_FALSE(served_ups.port().empty()) << served_ups.process().err();
    ASSERT_FALSE(watched_ups.port().empty()) << watched_ups.process().err();

    const auto start_deadline = Clock::now() + kWatchdog;
    ChildProcess server(
        host_command({"--port", served_ups.port(), "--serve", "127.0.0.1:0", "--status", "1", "--quiet"}));
    ASSERT_TRUE(server.wait_for_stderr("serving http://127.0.0.1:", start_deadline)) << server.err();
    const std::string& said = server.err();
    const std::size_t at = said.find("serving http://127.0.0.1:") + std::string("serving http://127.0.0.1:").size();
    const int http_port = std::stoi(said.substr(at, said.find('/', at) - at));
    ChildProcess watcher(host_command({"show", "--watch", "--port", watched_ups.port(), "--status", "1", "--quiet"}));

    // Both up: a cycle shown and served.
    const Expected up{false, "link ok"};
    Served served;
    EXPECT_TRUE(eventually(server, start_deadline, [&] {
        served = Served::read(http_port, server, 0);
        return served.says(up) && served.unit["cycles"].asInt() > 0;
    })) << served.shown();
    EXPECT_TRUE(eventually(watcher, start_deadline, [&] { return watch_says(watcher, 0, 0, up); })) << watcher.out();

    struct Phase {
        const char* name;
        std::function<void(Ups&)> break_it;
        std::function<void(Ups&)> mend_it;
        Expected lost;
    };
    const Phase phases[] = {
        // The UPS stops answering, the line stays: lost once a request has had its 3 tries.
        {"stopped", [](Ups& ups) { ups.pause(); }, [](Ups& ups) { ups.resume(); }, {true, "no answer for "}},
        // The line goes: lost at once, and every reopen that fails counted.
        {"killed", [](Ups& ups) { ups.kill(); }, [](Ups& ups) { ups.restart(); }, {true, "line lost for ", true}},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        std::size_t server_err = server.err().size();
        std::size_t watcher_out = watcher.out().size();
        std::size_t watcher_err = watcher.err().size();
        phase.break_it(served_ups);
        phase.break_it(watched_ups);
        auto deadline = Clock::now() + kWithinTheRule;
        EXPECT_TRUE(eventually(server, deadline, [&] {
            served = Served::read(http_port, server, server_err);
            return served.says(phase.lost);
        })) << served.shown();
        EXPECT_TRUE(
            eventually(watcher, deadline, [&] { return watch_says(watcher, watcher_out, watcher_err, phase.lost); }))
            << watcher.out().substr(watcher_out) << watcher.err().substr(watcher_err);

        server_err = server.err().size();
        watcher_out = watcher.out().size();
        watcher_err = watcher.err().size();
        phase.mend_it(served_ups);
        phase.mend_it(watched_ups);
        ASSERT_FALSE(served_ups.port().empty() || watched_ups.port().empty());
        deadline = Clock::now() + kWithinTheRule;
        EXPECT_TRUE(eventually(server, deadline, [&] {
            served = Served::read(http_port, server, server_err);
            return served.says(up);
        })) << served.shown();
        EXPECT_TRUE(eventually(watcher, deadline, [&] { return watch_says(watcher, watcher_out, watcher_err, up); }))
            << watcher.out().substr(watcher_out) << watcher.err().substr(watcher_err);
    }

    server.send_signal(SIGTERM);
    watcher.send_signal(SIGTERM);
    EXPECT_EQ(server.finish(Clock::now() + kWatchdog).exit_status, 0)
        << server.err().substr(server.err().size() > 4000 ? server.err().size() - 4000 : 0);
    EXPECT_EQ(watcher.finish(Clock::now() + kWatchdog).exit_status, 0)
        << watcher.err().substr(watcher.err().size() > 4000 ? watcher.err().size() - 4000 : 0);
}

INSTANTIATE_TEST_SUITE_P(E2e, LinkState, testing::Values(Transport::tcp, Transport::pty),
                         [](const testing::TestParamInfo<Transport>& param) {
                             return std::string(param.param == Transport::tcp ? "tcp" : "pty");
                         });

}  // namespace
}  // namespace e2e
