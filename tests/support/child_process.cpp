/*
 * Forks and execs a program with its stdout and stderr optionally sent into pipes, then gathers
 * what it writes until a deadline. All reading happens in pump(): the waits call it until their
 * condition holds and finish() until both streams close, so text read during one wait stays for
 * the next. A descriptor of -1 marks a stream with nothing to read, and a pid_ of -1 a child
 * already reaped.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <utility>

namespace test {
namespace {

// A pipe for a stream that goes through one; none for an inherited stream. What is not
// kept closes with it.
struct Pipe {
    int read = -1;
    int write = -1;

    explicit Pipe(Output where) {
        if (where == Output::inherit) return;
        int ends[2];
        // Close-on-exec drops both ends in the exec'd program; the dup2 copies on stdout and
        // stderr do not inherit the flag and survive.
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // The read end of a captured stream, taken; an unread stream's read end closes with the
    // pipe, leaving the child writing into a pipe nobody reads.
    int keep_for(Output where) {
        int kept = -1;
        // The swap leaves -1 in `read`, so the destructor skips the descriptor handed out.
        if (where == Output::capture) std::swap(kept, read);
        return kept;
    }
};

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // 250 ms left gives 100, a past deadline 0. A negative value would make poll wait forever.
    return static_cast<int>(std::clamp<long long>(left, 0, 100));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : own_group_(options.own_group) {
    Pipe out(options.out);
    Pipe err(options.err);
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    // These point into the strings of `copy`, which must stay unchanged until the exec.
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (own_group_) ::setpgid(0, 0);
        if (out.write >= 0) ::dup2(out.write, STDOUT_FILENO);
        if (err.write >= 0) ::dup2(err.write, STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (own_group_) ::setpgid(pid_, pid_);  // set on both sides: no kill finds the group missing
    // The parent's write ends close when the constructor returns; while one stayed open, pump()
    // would never see end of file.
    out_fd_ = out.keep_for(options.out);
    err_fd_ = err.keep_for(options.err);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill_now();
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

// Needs pid_ > 0: with -1, the second kill would signal every process it may.
void ChildProcess::kill_now() {
    if (own_group_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

bool ChildProcess::pump(int wait_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    if (::poll(fds, 2, wait_ms) <= 0) return true;
    int* descriptors[2] = {&out_fd_, &err_fd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // Any event counts, not just POLLIN: a hang-up arrives unrequested, and the read that then
        // returns 0 closes the stream.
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

// `fd` and `text` are references because pump() changes both members during the loop. The
// condition is tested first, so text already collected counts even after the deadline or the
// stream's close.
bool ChildProcess::wait_on(const int& fd, const std::string& text, const std::function<bool(const std::string&)>& done,
                           Clock::time_point deadline) {
    for (;;) {
        if (done(text)) return true;
        if (Clock::now() >= deadline || fd < 0) return false;
        pump(ms_until(deadline));
    }
}

bool ChildProcess::wait_until_stdout(const std::function<bool(const std::string&)>& done, Clock::time_point deadline) {
    return wait_on(out_fd_, out_, done, deadline);
}

bool ChildProcess::wait_until_stderr(const std::function<bool(const std::string&)>& done, Clock::time_point deadline) {
    return wait_on(err_fd_, err_, done, deadline);
}

bool ChildProcess::wait_for_stdout_lines(std::size_t lines, Clock::time_point deadline) {
    return wait_until_stdout(
        [lines](const std::string& out) {
            return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= lines;
        },
        deadline);
}

bool ChildProcess::wait_for_stderr(const std::string& text, Clock::time_point deadline, std::size_t times) {
    return wait_until_stderr([&](const std::string& err) { return occurrences(err, text) >= times; }, deadline);
}

void ChildProcess::send_signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

Finished ChildProcess::finish(Clock::time_point deadline) {
    if (pid_ <= 0) return {-1, false, out_, err_};  // finished before: no waitpid(-1), which reaps any child
    Finished result{-1, false, {}, {}};
    // Output is drained before the exit is awaited, since a child blocked on a full pipe could not
    // end.
    while (Clock::now() < deadline && pump(ms_until(deadline))) {
    }
    int status = 0;
    // Asked once even past the deadline, so a child that has already ended is not reported as
    // killed.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    while (done == 0 && Clock::now() < deadline) {
        ::usleep(10000);
        done = ::waitpid(pid_, &status, WNOHANG);
    }
    if (done == 0) {
        result.killed_by_watchdog = true;
        kill_now();
        ::waitpid(pid_, &status, 0);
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
    // Matches may overlap: "aa" occurs twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

Finished run(const std::vector<std::string>& argv, Clock::duration watchdog, const ChildOptions& options) {
    ChildProcess child(argv, options);
    return child.finish(Clock::now() + watchdog);
}

}  // namespace test
