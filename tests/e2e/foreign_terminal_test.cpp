// Another program's terminal is never taken for the UPS's line: not when named with --port,
// and not when a lost pseudo-terminal's name has gone to a new session by the time the host
// reopens it. Nothing is written to it and its settings stay as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

// Whether process `pid` has a controlling terminal: field 7 (tty_nr) of /proc/PID/stat, after
// the command name in parentheses, is not 0.
bool controlling_terminal_set(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return false;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    long parent = 0, group = 0, session = 0, tty_nr = 0;
    return static_cast<bool>(fields >> state >> parent >> group >> session >> tty_nr) && session == pid && tty_nr != 0;
}

// A pseudo-terminal a session runs on, as a shell's or a tmux pane's: a child that leads a
// session of its own opens the slave, which makes it the session's controlling terminal.
class SessionTerminal {
public:
    // `wanted`: the slave's name to get, new pseudo-terminals made until one has it; empty: any.
    explicit SessionTerminal(const std::string& wanted = "") {
        std::vector<int> others;  // held meanwhile, so each new one gets another number
        for (int tries = 0; tries < 64 && master_ < 0; ++tries) {
            const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 || ::grantpt(fd) != 0) break;
            const char* name = ::ptsname(fd);
            if (name != nullptr && (wanted.empty() || wanted == name)) {
                master_ = fd;
                path_ = name;
            } else {
                others.push_back(fd);
            }
        }
        for (int fd : others) ::close(fd);
        if (master_ < 0) return;
        int ready[2];
        if (::pipe(ready) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            // Unlocked only here: nobody can open the slave before the session has it.
            if (::setsid() < 0 || ::unlockpt(master_) != 0 || ::open(path_.c_str(), O_RDWR) < 0) ::_exit(1);
            const char one = '1';
            if (::write(ready[1], &one, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char got = 0;
        const bool up = child_ > 0 && ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &got, 1) == 1;
        ::close(ready[0]);
        // The master side reads the slave's settings. That the slave is the child's controlling
        // terminal is read from the kernel's own account of the child (the master side's
        // TIOCGSID is not there under user-mode emulation).
        if (up && ::tcgetattr(master_, &settings_) == 0 && controlling_terminal_set(child_)) taken_ = true;
    }
    ~SessionTerminal() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    SessionTerminal(const SessionTerminal&) = delete;
    SessionTerminal& operator=(const SessionTerminal&) = delete;

    // The slave is the controlling terminal of the child's session.
    bool taken() const { return taken_; }
    const std::string& path() const { return path_; }

    // What reached the session through the slave.
    std::string written() const {
        std::string bytes;
        char buffer[256];
        for (long n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
        return bytes;
    }
    // Its settings are as they were when the session took it: not switched to a raw line.
    bool settings_unchanged() const {
        termios now{};
        if (::tcgetattr(master_, &now) != 0) return false;
        return now.c_iflag == settings_.c_iflag && now.c_oflag == settings_.c_oflag &&
               now.c_cflag == settings_.c_cflag && now.c_lflag == settings_.c_lflag &&
               ::cfgetospeed(&now) == ::cfgetospeed(&settings_);
    }

private:
    int master_ = -1;
    std::string path_;
    pid_t child_ = -1;
    termios settings_{};
    bool taken_ = false;
};

// Named with --port, it is refused at the start by every command that opens a line, in one
// line that says why, before anything is set on it.
TEST(ForeignTerminal, IsRefusedAtTheStart) {
    SessionTerminal terminal;
    ASSERT_TRUE(terminal.taken());
    const std::vector<std::vector<std::string>> commands = {
        host_command({"--port", terminal.path(), "--cycles", "1"}),
        host_command({"show", "--port", terminal.path()}),
        {kHost, "read", "--port", terminal.path(), "input", "30000"},
        {kHost, "scan", "--port", terminal.path(), "--unit", "1"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[1]);
        const Finished run = e2e::run(command);
        ASSERT_FALSE(run.killed_by_watchdog) << run.err;
        EXPECT_EQ(run.exit_status, 2) << run.err;
        EXPECT_EQ(
            run.err.rfind(
                "pelmora-host: refused port " + terminal.path() + ": it is the controlling terminal of session ", 0),
            0u)
            << run.err;
        EXPECT_EQ(text_lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(terminal.written(), "");
        EXPECT_TRUE(terminal.settings_unchanged());
    }
}

// The simulator's pseudo-terminal is lost mid-run; the number it had goes to a new session's
// terminal before the host reopens the name. The host says once that it refuses it, keeps
// trying, and writes nothing to it.
TEST(ForeignTerminal, LostPseudoTerminalsNameTakenByASessionIsNeverWrittenTo) {
    auto sim = std::make_unique<Simulator>();
    ASSERT_FALSE(sim->path.empty()) << sim->process.err();
    const std::string path = sim->path;
    ChildProcess host(host_command({"--port", path}));
    const auto deadline = Clock::now() + kWatchdog;
    ASSERT_TRUE(host.wait_for_stdout_lines(1, deadline)) << host.err();

    sim.reset();
    // Said once the host has let go of it: the number is free from then on.
    ASSERT_TRUE(host.wait_for_stderr("lost " + path, deadline)) << host.err();
    SessionTerminal terminal(path);
    if (!terminal.taken()) GTEST_SKIP() << "another program took " << path << " first";

    const bool decided = host.wait_until_stderr(
        [](const std::string& err) {
            return err.find("refused port ") != std::string::npos || err.find(" is back") != std::string::npos;
        },
        deadline);
    ASSERT_TRUE(decided) << host.err();
    EXPECT_NE(host.err().find("refused port " + path + ": it is the controlling terminal of session "),
              std::string::npos)
        << host.err();
    EXPECT_EQ(host.err().find(" is back"), std::string::npos) << host.err();
    EXPECT_EQ(terminal.written(), "");
    EXPECT_TRUE(terminal.settings_unchanged());

    host.send_signal(SIGTERM);
    const Finished stopped = host.finish(deadline);
    ASSERT_FALSE(stopped.killed_by_watchdog) << stopped.err;
    EXPECT_EQ(occurrences(stopped.err, "refused port " + path), 1u) << "said once: " << stopped.err;
    EXPECT_EQ(terminal.written(), "");
    EXPECT_TRUE(terminal.settings_unchanged());
}

}  // namespace
}  // namespace e2e
