/*
 * Forks a program with stdout and stderr on pipes and gathers both into strings. The constructor
 * fills in pid_ and the two descriptors; after that the wait methods and finish read through pump,
 * where a descriptor of -1 means that stream is over. Both pipes are drained whichever one is
 * waited for, since a full pipe would block the child. finish takes the exit status and clears
 * pid_, so it comes last.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace e2e {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool reader_gone) {
    int out[2];
    int err[2];
    // O_CLOEXEC drops these descriptors at exec; the dup2 copies on 1 and 2 lack the flag and
    // survive.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    // Parent and child both call setpgid, as either may run first and a kill of -pid_ needs the
    // group to exist.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);  // the watchdog kills the whole group
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
    ::setpgid(pid_, pid_);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends had to be closed first, or its own copies would keep read from ever
    // seeing end of file.
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (reader_gone) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
}

ChildProcess::~ChildProcess() {
    // finish leaves -1 here, so a pid already reaped, which the system may have reused, is not
    // signalled.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

bool ChildProcess::pump(int wait_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    // A timeout is not the end of output, so the caller goes on.
    if (::poll(fds, 2, wait_ms) <= 0) return true;
    int* descriptors[2] = {&out_fd_, &err_fd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // A hangup may arrive without POLLIN; read then returns 0 and the stream is closed below.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
            ::close(fds[i].fd);
            *descriptors[i] = -1;  // poll skips negative descriptors
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

namespace {

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped before narrowing to int: 5000 ms left gives 100, a passed deadline gives 0, so
    // callers look at the clock again at least every 100 ms or so.
    return static_cast<int>(std::clamp<long long>(left, 0, 100));
}

}  // namespace

bool ChildProcess::wait_for_stdout_lines(std::size_t lines, Clock::time_point deadline) {
    for (;;) {
        // Counted before the deadline is looked at, so lines already collected succeed even when
        // time is up.
        if (static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) >= lines) return true;
        if (Clock::now() >= deadline || out_fd_ < 0) return false;
        pump(ms_until(deadline));
    }
}

bool ChildProcess::wait_for_stderr(const std::string& text, Clock::time_point deadline, std::size_t times) {
    for (;;) {
        if (occurrences(err_, text) >= times) return true;
        if (Clock::now() >= deadline || err_fd_ < 0) return false;
        pump(ms_until(deadline));
    }
}

void ChildProcess::send_signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

Finished ChildProcess::finish(Clock::time_point deadline) {
    Finished result{-1, false, {}, {}};
    // Drains before waiting for the exit: a child blocked on a full pipe would never end.
    while (Clock::now() < deadline && pump(ms_until(deadline))) {
    }
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    while (done == 0 && Clock::now() < deadline) {
        ::usleep(10000);
        done = ::waitpid(pid_, &status, WNOHANG);
    }
    if (done == 0) {
        result.killed_by_watchdog = true;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        // Picks up what the child had written before the kill, until both pipes reach end of file.
        while (pump(100)) {
        }
    }
    pid_ = -1;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out_;
    result.err = err_;
    return result;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Steps one character past each match, so overlapping ones count: "aa" is in "aaa" twice.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

Finished run(const std::vector<std::string>& argv) {
    ChildProcess child(argv);
    return child.finish(Clock::now() + kWatchdog);
}

}  // namespace e2e
