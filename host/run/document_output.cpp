/*
 * Duplicates the real standard output to a private descriptor, then points fd 1 at the log target.
 * Documents go through write_all to the private descriptor, while whatever prints to stdout lands
 * in the log. take_over_stdout must succeed before anything is written, since fd_ is -1 until
 * then.
 */
#include "host/run/document_output.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pelhost {

DocumentOutput::~DocumentOutput() {
    if (fd_ >= 0) ::close(fd_);
}

bool DocumentOutput::take_over_stdout(const PluginLog& log, std::string& error) {
    // Text still buffered belongs to the old stdout; flushed later, it would end up in the log.
    std::fflush(stdout);
    int target = STDERR_FILENO;
    if (log.path != PluginLog::kStandardError) {
        const char* path = log.path.empty() ? "/dev/null" : log.path.c_str();
        target = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (target < 0) {
            error = "plug-in log " + log.path + ": " + std::strerror(errno);
            return false;
        }
    }
    // The lowest free descriptor from 3 up, clear of the standard streams and not passed on
    // through exec.
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const bool moved = fd_ >= 0 && ::dup2(target, STDOUT_FILENO) >= 0;
    // Saved because the close below may change errno before the message is built.
    const int saved = errno;
    // After dup2, fd 1 keeps the log open by itself; standard error was not opened here and stays.
    if (target != STDERR_FILENO) ::close(target);
    if (!moved) {
        error = std::string("cannot set up standard output: ") + std::strerror(saved);
        return false;
    }
    // Line by line, so the plug-in's log interleaves with ours in order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return true;
}

WriteResult write_all(int fd, std::string_view text, std::string_view tail) {
    while (!text.empty() || !tail.empty()) {
        iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>(tail.data()), tail.size()}};
        const ssize_t n = text.empty() ? ::write(fd, tail.data(), tail.size()) : ::writev(fd, parts, 2);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) return WriteResult::reader_gone;
        // Zero counts as failure too, as retrying without progress could loop forever.
        if (n <= 0) return WriteResult::failed;
        auto done = static_cast<std::size_t>(n);
        // A short write may end in either part. With 5 bytes of text and 1 of tail, 3 written
        // leave 2 and 1; 5 written leave only the tail.
        const std::size_t from_text = std::min(done, text.size());
        text.remove_prefix(from_text);
        tail.remove_prefix(done - from_text);
    }
    return WriteResult::written;
}

bool DocumentOutput::write_line(const std::string& text) { return write_text(text) == WriteResult::written; }

bool DocumentOutput::write_line_of(std::string_view body) { return write_all(fd_, body, "\n") == WriteResult::written; }

WriteResult DocumentOutput::write_text(const std::string& text) { return write_all(fd_, text); }

bool DocumentOutput::is_terminal() const { return fd_ >= 0 && ::isatty(fd_) == 1; }

bool DocumentOutput::terminal_size(std::size_t& columns, std::size_t& rows) const {
    winsize size{};
    // On failure the caller's columns and rows are left untouched.
    if (fd_ < 0 || ::ioctl(fd_, TIOCGWINSZ, &size) != 0) return false;
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

}  // namespace pelhost
