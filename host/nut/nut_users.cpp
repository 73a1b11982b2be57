/*
 * Turns a users file into a map from user name to password and rights, then answers from that map
 * alone whether a name and password may do an action. Loading checks and reads the file through
 * one open descriptor and hands the text to the parser, which builds the map in a single pass. The
 * first problem found fills the caller's error text and yields no users at all, so a file is taken
 * whole or not at all.
 */
#include "host/nut/nut_users.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "host/nut/nut_words.h"

namespace pelhost {

namespace {

// Ignores case, for setting names and their fixed words only: "Password" and "PRIMARY" are taken,
// while user names and passwords are compared exactly.
bool same(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// The mask drops the file type bits, so a regular file's 0100644 shows as "0644", the form chmod
// takes.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

// Type and mode are taken from the open descriptor, not the path, so the file checked is the file
// read even if the path is replaced meanwhile. Mode 0600 & 077 is 0 and passes; 0640 & 077 leaves
// 040 and is refused.
std::optional<NutUsers> NutUsers::load(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::string text;
    // Each failing branch sets `error` and clears `ok` instead of returning, so that the one close
    // below is reached on every path. The message is built before that close, which could change
    // errno.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        ok = false;
    } else if ((st.st_mode & 077) != 0) {
        // Passwords that others may read are no secret: the file is refused, not used.
        error = path + " holds passwords and may be read or written by others (mode " + octal(st.st_mode) +
                "): make it its owner's alone, chmod 600 " + path;
        ok = false;
    } else {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            // A signal interrupted the read before any byte came: this is no error, so it is tried
            // again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = "cannot read " + path + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            if (got == 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
            // Counts the bytes read rather than trusting the size from fstat, so a file that grows
            // while being read is still bounded. Exactly 1 MiB passes.
            if (text.size() > 1024 * 1024) {
                error = path + " is larger than a users file can be (1 MiB)";
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return parse(text, path, error);
}

std::optional<NutUsers> NutUsers::parse(const std::string& text, const std::string& source, std::string& error) {
    NutUsers users;
    // Points into the map. Inserting into a std::map moves no existing element, so it stays valid
    // as further sections are added.
    User* current = nullptr;
    std::string current_name;
    std::istringstream lines(text);
    int number = 0;
    // Line numbers only: a line may hold a password, which is never repeated in a message.
    const auto fail = [&](const std::string& why) {
        error = source + " line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank lines are skipped, so the number in a message matches the one an
        // editor shows.
        ++number;
        const auto parsed = split_words(line, true);
        if (!parsed) return fail("a quote is left open or the line ends in a backslash");
        std::vector<std::string> words = *parsed;
        if (words.empty()) continue;
        const std::string& first = words.front();
        // "[monuser]" has 9 characters, and substr(1, 7) gives "monuser". "[]" gets in here too
        // and fails on its empty name.
        if (first.size() >= 2 && first.front() == '[' && first.back() == ']') {
            if (words.size() != 1) return fail("a user's section is [NAME] alone on its line");
            current_name = first.substr(1, first.size() - 2);
            if (current_name.empty()) return fail("a user's section needs a name: [NAME]");
            if (users.users_.count(current_name) > 0) return fail("user " + current_name + " is defined twice");
            // Creates the user without password or rights. A section left empty therefore still
            // exists, and the check after the loop finds it.
            current = &users.users_[current_name];
            continue;
        }
        // "key = value ...", "key=value ...", and "upsmon primary".
        std::string key = first;
        std::vector<std::string> values(words.begin() + 1, words.end());
        // "password=secret" splits at position 8 into key and value; "password= secret" has
        // nothing after the sign, so its value is the next word. Only the first '=' splits:
        // "password=a=b" gives "a=b".
        if (const auto eq = key.find('='); eq != std::string::npos) {
            if (eq + 1 < key.size()) values.insert(values.begin(), key.substr(eq + 1));
            key = key.substr(0, eq);
        } else if (!values.empty() && values.front() == "=") {
            values.erase(values.begin());
        } else if (!values.empty() && values.front().front() == '=') {
            values.front().erase(0, 1);
        }
        if (!current) return fail("a setting before the first [NAME] section");
        if (values.empty()) return fail(key + " needs a value");
        if (same(key, "password")) {
            if (values.size() != 1) return fail("password takes one value (quote one with blanks)");
            if (current->password) return fail("user " + current_name + " has a second password");
            if (values.front().empty()) return fail("user " + current_name + " has an empty password");
            current->password = values.front();
        } else if (same(key, "upsmon")) {
            if (values.size() != 1) return fail("upsmon takes primary or secondary");
            const std::string& type = values.front();
            if (same(type, "primary") || same(type, "master")) {
                // Rights are only ever added: "upsmon secondary" together with "actions = FSD"
                // gives login and fsd, in either order.
                current->login = current->primary = current->fsd = true;
            } else if (same(type, "secondary") || same(type, "slave")) {
                current->login = true;
            } else {
                return fail("upsmon takes primary or secondary, not " + type);
            }
        } else if (same(key, "actions")) {
            for (const std::string& action : values) {
                if (same(action, "fsd"))
                    current->fsd = true;
                else if (same(action, "set"))
                    current->set = true;
                else
                    return fail("actions takes FSD or SET, not " + action);
            }
        } else if (same(key, "instcmds")) {
            // Taken so that an existing file reads; this server has no instant commands.
        } else {
            // Refused rather than skipped, so a misspelt setting cannot quietly leave a user
            // without the right it was meant to give.
            return fail("unknown setting " + key + " (password, upsmon, actions, instcmds)");
        }
    }
    // Only now, since a password may stand anywhere in its section.
    for (const auto& [name, user] : users.users_)
        if (!user.password) {
            error = source + ": user " + name + " has no password";
            return std::nullopt;
        }
    return users;
}

// An unknown user and a wrong password give the same false. Each action has its own flag and none
// implies another here: a user with only "actions = FSD" may not log in.
bool NutUsers::allows(const std::string& user, const std::string& password, Action action) const {
    const auto found = users_.find(user);
    if (found == users_.end() || !found->second.password || *found->second.password != password) return false;
    switch (action) {
    case Action::login: return found->second.login;
    case Action::primary: return found->second.primary;
    case Action::fsd: return found->second.fsd;
    case Action::set: return found->second.set;
    }
    return false;
}

}  // namespace pelhost
