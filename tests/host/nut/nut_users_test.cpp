// The users file: NUT's upsd.users form, what each kind of user may do, and the files refused.
#include "host/nut/nut_users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace pelhost {
namespace {

using Action = NutUsers::Action;

// Shared by the parse and load tests. The raw string keeps the backslash, so the parser itself
// must turn op\"pw into op"pw. Settings appear with and without an equals sign, and the first
// password has a trailing comment outside its quotes.
constexpr const char* kUsers = R"(# users of the NUT server
[monprimary]
    password = "pass word"     # quoted, with a blank
    upsmon primary
[monsecondary]
    password=secret2
    upsmon = secondary
[operator]
    password = op\"pw
    actions = FSD SET
    instcmds = all
[legacy]
    password = old
    upsmon slave
)";

// An upsmon primary gets login, primary and FSD but not SET. A secondary gets login alone, and the
// older word slave counts the same. The operator has no upsmon line, so its actions give FSD and
// SET without login. The password "pass" would match if a quoted value were cut at its blank, and
// MONSECONDARY shows that user names are case-sensitive.
TEST(NutUsers, WhoMayDoWhat) {
    std::string error;
    const auto users = NutUsers::parse(kUsers, "users", error);
    ASSERT_TRUE(users) << error;
    EXPECT_EQ(users->size(), 4u);
    struct Case {
        const char* user;
        const char* password;
        bool login, primary, fsd, set;
    };
    // clang-format off
    const Case cases[] = {
        {"monprimary",   "pass word", true,  true,  true,  false},
        {"monprimary",   "pass",      false, false, false, false},
        {"monsecondary", "secret2",   true,  false, false, false},
        {"operator",     "op\"pw",    false, false, true,  true},
        {"legacy",       "old",       true,  false, false, false},
        {"nobody",       "secret2",   false, false, false, false},
        {"MONSECONDARY", "secret2",   false, false, false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(users->allows(c.user, c.password, Action::login), c.login) << c.user << " " << c.password;
        EXPECT_EQ(users->allows(c.user, c.password, Action::primary), c.primary) << c.user;
        EXPECT_EQ(users->allows(c.user, c.password, Action::fsd), c.fsd) << c.user;
        EXPECT_EQ(users->allows(c.user, c.password, Action::set), c.set) << c.user;
    }
}

TEST(NutUsers, AFileNotInTheFormIsRefusedByLineAndNeverShowsAPassword) {
    struct Case {
        const char* text;
        const char* error;
    };
    // clang-format off
    const Case cases[] = {
        {"password = hunter2\n", "users line 1: a setting before the first [NAME] section"},
        {"[a]\npassword = \"hunter2\n", "users line 2: a quote is left open"},
        {"[a]\npassword = hunter2\nupsmon boss\n", "users line 3: upsmon takes primary or secondary, not boss"},
        {"[a]\npassword = hunter2\nactions = SHUTDOWN\n", "users line 3: actions takes FSD or SET, not SHUTDOWN"},
        {"[a]\npassword = hunter2\nallowfrom = x\n", "users line 3: unknown setting allowfrom"},
        {"[a]\npassword = hunter2\n[a]\n", "users line 3: user a is defined twice"},
        {"[a]\npassword = hunter2\npassword = hunter3\n", "users line 3: user a has a second password"},
        {"[a]\nupsmon primary\n", "users: user a has no password"},
        {"[]\n", "users line 1: a user's section needs a name"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(NutUsers::parse(c.text, "users", error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check and the message may go on after the expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // Covers both hunter2 and hunter3.
        EXPECT_EQ(error.find("hunter"), std::string::npos) << error;
    }
}

TEST(NutUsers, AFileOthersMayReadOrWriteIsRefusedAsSshRefusesAKey) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nut-users-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "upsd.users").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first load. It is written once, ahead of the loop, because mode 0400 takes away the owner's
    // write permission.
    std::ofstream(path) << kUsers;
    struct Case {
        mode_t mode;
        bool taken;
    };
    // 0640, 0604 and 0620 each add one permission bit to 0600, so group read, others' read and
    // group write must each be enough for a refusal.
    const Case cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0620, false}, {0644, false}};
    for (const auto& c : cases) {
        // chmod sets the exact mode, whereas the mode at creation depends on the umask.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        std::string error;
        const auto users = NutUsers::load(path, error);
        EXPECT_EQ(users.has_value(), c.taken) << std::oct << c.mode << ": " << error;
        if (!c.taken) {
            EXPECT_NE(error.find("chmod 600 " + path), std::string::npos) << error;
            EXPECT_EQ(error.find("pass word"), std::string::npos) << error;
        }
    }
    std::string error;
    EXPECT_FALSE(NutUsers::load((dir / "missing").string(), error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_FALSE(NutUsers::load(dir.string(), error));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pelhost
