// Who may LOGIN, PRIMARY and FSD on the NUT server: a file in the form of NUT's upsd.users,
//
//   [monuser]
//       password = "secret"
//       upsmon primary        # or secondary (master and slave are taken too)
//       actions = FSD
//
// It holds passwords, so a file that others than its owner may read or write is refused, as
// ssh refuses such a key. Nothing is writable here: SET is refused as read-only even to a
// user with the SET action, and there are no instant commands.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace pelhost {

class NutUsers {
public:
    enum class Action { login, primary, fsd, set };

    // Reads and checks `path`; nothing with `error` set when it cannot be read, is readable or
    // writable by group or others, or is not in the form above (the error names the line).
    static std::optional<NutUsers> load(const std::string& path, std::string& error);
    // The same from a text, for a file already read.
    static std::optional<NutUsers> parse(const std::string& text, const std::string& source, std::string& error);

    // Whether `user` with `password` may do `action`.
    bool allows(const std::string& user, const std::string& password, Action action) const;

    std::size_t size() const { return users_.size(); }

private:
    struct User {
        std::optional<std::string> password;
        bool login = false;
        bool primary = false;
        bool fsd = false;
        bool set = false;  // may try SET: it then learns that nothing is writable
    };
    std::map<std::string, User> users_;
};

}  // namespace pelhost
