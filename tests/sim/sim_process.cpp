#include "tests/sim/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace simtest {
namespace {

// Generous guard against a hung child; it bounds the wait, it is not a measurement.
constexpr int kGuardMs = 10000;

pid_t spawn(const std::vector<std::string>& args, int out_fd, int err_fd) {
    std::vector<char*> argv;
    std::string program = PELMORA_UPSSIM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

// Appends what is readable on `fd` within `ms`; false at end of file or on timeout.
bool read_some(int fd, std::string& into, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args, bool wait_for_line, bool capture_stderr) {
    int out[2], err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (capture_stderr && pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    pid_ = spawn(args, out[1], err[1]);
    close(out[1]);
    if (capture_stderr) {
        close(err[1]);
        err_fd_ = err[0];
    }
    out_fd_ = out[0];
    if (!wait_for_line) return;
    std::string text;
    while (text.find('\n') == std::string::npos && read_some(out_fd_, text, kGuardMs)) {
    }
    const size_t eol = text.find('\n');
    first_line_ = text.substr(0, eol);
    if (eol != std::string::npos) later_output_ = text.substr(eol + 1);
}

SimProcess::~SimProcess() {
    if (pid_ > 0) stop(SIGKILL);
}

std::string SimProcess::pty_path() const {
    const std::string prefix = "PTY ";
    return first_line_.rfind(prefix, 0) == 0 ? first_line_.substr(prefix.size()) : std::string();
}

bool SimProcess::wait_for_log(const std::string& text) {
    for (;;) {
        const size_t at = log_.find(text, log_seen_);
        if (at != std::string::npos) {
            log_seen_ = at + text.size();
            return true;
        }
        if (err_fd_ < 0 || !read_some(err_fd_, log_, kGuardMs)) return false;
    }
}

int SimProcess::stop(int signal) {
    kill(pid_, signal);
    while (read_some(out_fd_, later_output_, kGuardMs)) {
    }
    close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
    const int status = wait_status(pid_);
    pid_ = -1;
    return status;
}

ExitResult run_to_exit(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = spawn(args, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    ExitResult result{};
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[512];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;  // poll skips negative descriptors
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) {
            close(p.fd);
            kill(pid, SIGKILL);  // still running past the guard: the caller's check fails
        }
    result.status = wait_status(pid);
    return result;
}

}  // namespace simtest
