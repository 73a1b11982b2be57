// pelmora-signals: the signal reference (Markdown) from the tables the plug-in renders with.
// `pelmora-host signals` runs this program, so the host itself links no table.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>

#include "plugin/signals/reference.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::ostringstream out;
    pelmora::signals::write_signal_reference(out);
    const std::string text = out.str();
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) return 0;  // the reader stopped early (| head)
        if (n <= 0) {
            std::perror("pelmora-signals");
            return 1;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
