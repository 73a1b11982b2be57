// pelmora-host started as a service manager starts it: NOTIFY_SOCKET names a datagram socket
// this test owns, and what the host tells it is checked as it comes: ready, the UPS's
// headline, watchdog pings while the poll loop turns and not while it is held, stopping.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The service manager's end: each datagram is one message of NAME=VALUE lines.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return bound_; }

    // The messages that arrived since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> messages;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof(buffer), 0)) > 0;)
            messages.emplace_back(buffer, static_cast<std::size_t>(n));
        return messages;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

bool has_line(const std::string& message, const std::string& line) {
    for (const std::string& l : text_lines(message))
        if (l == line) return true;
    return false;
}

std::string status_of(const std::string& message) {
    for (const std::string& l : text_lines(message))
        if (l.rfind("STATUS=", 0) == 0) return l.substr(7);
    return {};
}

// The environment a service manager gives its service; WATCHDOG_PID is the host's own (the
// shell execs it) or, with `watchdog_for_host` false, another process's.
class ServiceRun {
public:
    ServiceRun(const ScratchDir& dir, const std::vector<std::string>& args, bool watchdog_for_host,
               const ChildOptions& options = {})
        : socket_(dir.file("notify")),
          child_(
              [&] {
                  ::setenv("NOTIFY_SOCKET", dir.file("notify").c_str(), 1);
                  ::setenv("WATCHDOG_USEC", "1000000", 1);  // a ping every half second
                  const std::string pid = watchdog_for_host ? "$$" : std::to_string(::getppid());
                  std::vector<std::string> argv = {"/bin/sh", "-c", "WATCHDOG_PID=" + pid + " exec \"$@\"", "sh"};
                  for (const std::string& arg : host_command(args)) argv.push_back(arg);
                  return argv;
              }(),
              options) {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
    }

    NotifySocket& socket() { return socket_; }
    ChildProcess& child() { return child_; }
    const std::vector<std::string>& messages() const { return messages_; }

    // Reads the host's output (so that it never waits on it) and the socket until a message
    // satisfies `done`; that message, or nothing at the deadline.
    std::optional<std::string> until(const std::function<bool(const std::string&)>& done, Clock::time_point deadline,
                                     bool read_output = true) {
        while (Clock::now() < deadline) {
            // Each message is looked at once; those after the one that answers stay for the
            // next call.
            for (std::string& message : socket_.take()) pending_.push_back(std::move(message));
            while (!pending_.empty()) {
                messages_.push_back(pending_.front());
                pending_.pop_front();
                if (done(messages_.back())) return messages_.back();
            }
            if (read_output)
                child_.wait_until_stderr([](const std::string&) { return false; }, Clock::now() + 100ms);
            else
                std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // The same, counting the messages that came before.
    std::optional<std::string> came(const std::function<bool(const std::string&)>& done, Clock::time_point deadline) {
        for (const std::string& message : messages_)
            if (done(message)) return message;
        return until(done, deadline);
    }

    std::string statuses() const {
        std::string text;
        for (const std::string& message : messages_)
            if (!status_of(message).empty()) text += status_of(message) + "\n";
        return text;
    }

    std::size_t count(const std::string& line) const {
        std::size_t n = 0;
        for (const std::string& message : messages_) n += has_line(message, line) ? 1 : 0;
        return n;
    }

private:
    NotifySocket socket_;
    ChildProcess child_;
    std::deque<std::string> pending_;
    std::vector<std::string> messages_;
};

bool ready(const std::string& m) { return has_line(m, "READY=1"); }
bool ping(const std::string& m) { return has_line(m, "WATCHDOG=1"); }
bool stopping(const std::string& m) { return has_line(m, "STOPPING=1"); }

// On mains, polled: ready, then the headline as the status; pings while the loop turns. The
// poll loop is held where it writes --dump's frames to standard error, which the test stops
// reading: the pings stop while every other thread runs on, and come back once it is read.
TEST(ServiceNotify, ReadyHeadlineWatchdogAndStopping) {
    ScratchDir dir;
    Simulator sim;
    ASSERT_FALSE(sim.path.empty());
    ServiceRun run(dir, {"--port", sim.path, "--dump"}, true);
    ASSERT_TRUE(run.socket().bound());
    const auto deadline = Clock::now() + kWatchdog;

    ASSERT_TRUE(run.until(ready, deadline)) << run.child().err();
    // The simulator's image is on mains with its link answering; the headline follows the
    // first document.
    const auto headline =
        run.came([](const std::string& m) { return status_of(m).rfind("on mains", 0) == 0; }, deadline);
    ASSERT_TRUE(headline) << run.statuses();
    EXPECT_NE(status_of(*headline).find("link ok"), std::string::npos) << *headline;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.until(ping, deadline)) << "ping " << i;

    // Held: a span of four ping intervals with none comes, however long the pipe takes to fill.
    bool held = false;
    auto last_ping = Clock::now();
    while (!held && Clock::now() < deadline) {
        if (run.until(ping, std::min(deadline, Clock::now() + 200ms), false)) last_ping = Clock::now();
        held = Clock::now() - last_ping >= 2s;
    }
    ASSERT_TRUE(held) << "the watchdog pings went on while the poll loop could not write";
    // Read again: the loop turns, and pings.
    ASSERT_TRUE(run.until(ping, deadline)) << "no ping once the poll loop was free again";

    run.child().send_signal(SIGTERM);
    ASSERT_TRUE(run.until(stopping, deadline));
    const Finished finished = run.child().finish(deadline);
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    EXPECT_EQ(run.count("READY=1"), 1u);
}

// A UPS that does not answer does not keep the service from starting: ready once the first
// request had all its tries, saying so; the headline once it answers. A watchdog meant for
// another process (WATCHDOG_PID) is not pinged.
TEST(ServiceNotify, ReadyWhileTheUnitIsSilent) {
    ScratchDir dir;
    Simulator sim;
    ASSERT_FALSE(sim.path.empty());
    sim.process.send_signal(SIGSTOP);
    ServiceRun run(dir, {"--port", sim.path, "--timeout", "300", "--retries", "1"}, false);
    ASSERT_TRUE(run.socket().bound());
    const auto deadline = Clock::now() + kWatchdog;

    const auto first = run.until(ready, deadline);
    sim.process.send_signal(SIGCONT);
    ASSERT_TRUE(first) << run.child().err();
    EXPECT_EQ(status_of(*first), "no answer from unit 1 yet: the first request had 2 tries of 300 ms; polling on");
    ASSERT_TRUE(run.came([](const std::string& m) { return status_of(m).rfind("on mains", 0) == 0; }, deadline))
        << run.statuses();

    run.child().send_signal(SIGTERM);
    ASSERT_TRUE(run.until(stopping, deadline));
    run.child().finish(deadline);
    EXPECT_EQ(run.count("WATCHDOG=1"), 0u);
}

}  // namespace
}  // namespace e2e
