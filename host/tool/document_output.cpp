/*
 * Keeps a private copy of the real standard output for write_line and points fd 1 at stderr for
 * everybody else.
 */
#include "host/tool/document_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pelhost {

DocumentOutput::~DocumentOutput() {
    if (fd_ >= 0) ::close(fd_);
}

bool DocumentOutput::take_over_stdout(std::string& error) {
    // Text already buffered still goes to the real stdout, before fd 1 changes its target.
    std::fflush(stdout);
    // At least 3, clear of the standard descriptors, and closed on exec, so started programs do
    // not inherit it.
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        error = std::string("cannot set up standard output: ") + std::strerror(errno);
        return false;
    }
    // Line by line, so the plug-in's log interleaves with ours in order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return true;
}

bool DocumentOutput::write_line(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace pelhost
