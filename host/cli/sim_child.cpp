/*
 * Runs the simulator as a child process and learns its pseudo-terminal from the first line it
 * prints. start() forks with a pipe as the child's stdout, waits a bounded time for that line, and
 * cleans up if it does not come. pid_ is the shared state: positive while there is a child to
 * reap, -1 otherwise. has_exited() and stop() both reap and reset it, so whichever comes first
 * leaves the other nothing to do.
 */
#include "host/cli/sim_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "host/base/exit_status.h"

namespace pelhost {

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr auto kStopGrace = std::chrono::seconds(2);

// Takes the raw status from waitpid(), which has to be taken apart with the W macros before it
// means anything.
std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    return "ended";
}

// Reads the first line from `fd`; false on end of file, error or timeout.
bool read_first_line(int fd, std::string& line) {
    // One deadline covers the whole line: output trickling in, or a signal interrupting a call,
    // does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Bytes read beyond the newline are dropped.
    line = text.substr(0, text.find('\n'));
    return true;
}

}  // namespace

SimChild::~SimChild() { stop(); }

// Call it with no child running, since pid_ is overwritten.
bool SimChild::start(const std::string& program, const std::vector<std::string>& args, std::string& pty_path,
                     std::string& error) {
    // Tested before forking, because a failed execv() would reach the parent only as an exit
    // status, without the reason.
    if (::access(program.c_str(), X_OK) != 0) {
        error = "cannot run the simulator " + program + ": " + std::strerror(errno);
        return false;
    }
    int out[2];
    // Close-on-exec keeps both pipe ends out of the simulator; the copy dup2() makes on its stdout
    // does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot start the simulator: ") + std::strerror(errno);
        return false;
    }
    // argv points into these strings, so they must stay alive and unmoved until execv().
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Taken before the fork so that the child can tell whether its parent died before the death
    // signal was armed; in that case no signal would come.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Do not outlive the host, even when it is killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(kExitCannotRun);
        // Out of the terminal's process group: Ctrl-C reaches the host, which stops us.
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(kExitCannotRun);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        error = std::string("cannot start the simulator: ") + std::strerror(errno);
        return false;
    }
    pid_ = pid;
    std::string line;
    // The parent's write end is closed by now, so a child that dies early shows up as end of file
    // instead of a full timeout.
    const bool got_line = read_first_line(out[0], line);
    // Nothing else the simulator prints on stdout is of interest; it ignores SIGPIPE.
    ::close(out[0]);
    const std::string prefix = "PTY ";
    if (!got_line || line.rfind(prefix, 0) != 0 || line.size() == prefix.size()) {
        // Its stdout closes a moment before it can be reaped.
        std::string how;
        bool exited = false;
        // Waits at most 50 times 10 ms, half a second, for the exit status.
        for (int i = 0; i < 50 && !(exited = has_exited(how)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        error = exited ? "the simulator " + how + " before naming its pseudo-terminal"
                       : "the simulator did not name its pseudo-terminal";
        // Does nothing if has_exited() has just reaped the child; otherwise it ends one that is
        // running but silent.
        stop();
        return false;
    }
    pty_path = line.substr(prefix.size());
    return true;
}

// Reports an exit once: the call that reaps the child returns true, later ones false.
bool SimChild::has_exited(std::string& how) {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // The system may reuse a reaped process id, so it is forgotten before stop() could signal a
    // stranger.
    pid_ = -1;
    how = describe_status(status);
    return true;
}

// Asks with SIGTERM, polls every 10 ms for up to two seconds, then kills and waits without a
// limit. A waitpid() error also ends the loop.
void SimChild::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

}  // namespace pelhost
