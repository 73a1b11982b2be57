#include "host/line/port/terminal_session.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace pelhost {

namespace {

// Field 7 of /proc/PID/stat, tty_nr: the major number in bits 15 to 8, the minor number in
// bits 31 to 20 and 7 to 0.
bool same_device(unsigned long tty_nr, dev_t device) {
    const unsigned long major_number = (tty_nr >> 8) & 0xFFF;
    const unsigned long minor_number = (tty_nr & 0xFF) | ((tty_nr >> 12) & 0xFFF00);
    return major_number == major(device) && minor_number == minor(device);
}

// The session of a process whose controlling terminal is `device`, from its stat line.
std::optional<pid_t> session_in_stat(const std::string& stat, dev_t device) {
    // The command name in parentheses may hold anything, spaces and parentheses too.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    long parent = 0, group = 0, session = 0;
    unsigned long tty_nr = 0;
    if (!(fields >> state >> parent >> group >> session >> tty_nr) || tty_nr == 0) return std::nullopt;
    if (!same_device(tty_nr, device)) return std::nullopt;
    return static_cast<pid_t>(session);
}

}  // namespace

std::optional<pid_t> session_of_terminal(int fd) {
    const pid_t own = ::tcgetsid(fd);
    if (own >= 0) return own;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return std::nullopt;
    std::optional<pid_t> session;
    while (const dirent* entry = ::readdir(processes)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;  // gone meanwhile
        session = session_in_stat(stat, info.st_rdev);
        if (session) break;
    }
    ::closedir(processes);
    return session;
}

}  // namespace pelhost
