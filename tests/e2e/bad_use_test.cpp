// Bad use: one clear line on stderr, nothing on stdout, exit status 2, before anything is
// polled.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

// One bad command line and what the program must say about it.
struct BadUse {
    const char* label;
    std::vector<std::string> args;  // "@" stands for the scratch directory
    // Goes through the same "@" replacement as the arguments, so a row can expect a full path in
    // the message.
    const char* message;            // a part of the line
};

// ctest shows the case by its label.
void PrintTo(const BadUse& c, std::ostream* out) { *out << c.label; }

// The program runs once for each row of the table below; the row reaches the test body through
// GetParam().
class BadUseTest : public testing::TestWithParam<BadUse> {};

TEST_P(BadUseTest, SaysWhatIsWrongInOneLine) {
    // Each case gets the full set of files, used or not, so a row can name one without any set-up
    // of its own.
    ScratchDir dir;
    // Cut off after the colon, so parsing fails at the end of the text.
    dir.write("broken.json", "{\"appSetting\": ");
    // Valid JSON but an array where an object is needed. It also serves as an ordinary file that
    // is neither a terminal nor a database.
    dir.write("list.json", "[1, 2]");
    dir.write("unit_999.json", "{\"appSetting\": {\"b_mode\": 0}, \"unit\": 999}");
    dir.write("unit_0.json", "{\"unit\": 0}");
    // The number itself would be in range; only its type is wrong.
    dir.write("unit_text.json", "{\"unit\": \"3\"}");
    // Replaces the first "@" only, so a text can name the directory once. With the directory
    // /tmp/x, "@/list.json" becomes "/tmp/x/list.json"; a text without "@" comes back unchanged.
    auto in_dir = [&](std::string text) {
        if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, dir.path());
        return text;
    };
    std::vector<std::string> argv = {kHost};
    for (const std::string& arg : GetParam().args) argv.push_back(in_dir(arg));
    // Built with the same directory as the arguments, or the paths in the two would not match.
    const std::string message = in_dir(GetParam().message);
    const Finished run = e2e::run(argv);
    // Stops the case here, since the checks below mean little for a run that had to be killed.
    ASSERT_FALSE(run.killed_by_watchdog);
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    // Exactly one line: a usage text or a second message after the error would fail the case.
    EXPECT_EQ(text_lines(run.err).size(), 1u) << run.err;
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix.
    EXPECT_EQ(run.err.rfind("pelmora-host: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
}

// Each label becomes part of a gtest name, so it must be unique and hold only letters, digits and
// underscores. Several rows sit just past a limit: 65536 is one above the highest TCP port, 126
// one above the 125 registers a Modbus read can return, and 2 registers from 0xFFFF would run past
// the last 16-bit address. The row for a refused connection needs port 1 of the local machine to
// have no listener.
INSTANTIATE_TEST_SUITE_P(
    E2e, BadUseTest,
    testing::Values(BadUse{"unknown_option", {"--colour"}, "unknown option \"--colour\""},
                    BadUse{"bad_number", {"--interval", "soon"}, "--interval needs a whole number"},
                    BadUse{"missing_value", {"--timeout"}, "--timeout needs a value"},
                    BadUse{"zero_cycles", {"--cycles=0"}, "--cycles needs a whole number from 1"},
                    BadUse{"odd_baud", {"--baud", "9601"}, "--baud needs a standard line speed"},
                    BadUse{"seven_bits", {"--framing", "7E1"}, "--framing needs 8N1, 8E1, 8O1 or 8N2"},
                    BadUse{"write_without_value", {"--write-register", "40"}, "ADDR=VALUE"},
                    BadUse{"two_writes", {"--write-register=1=2", "--write-registers=3=4,5"}, "excludes"},
                    BadUse{"sim_arg_with_port", {"--port", "@/tty", "--sim-arg=--echo"}, "--sim-arg"},
                    BadUse{"port_missing", {"--port", "@/ttyUSB7"}, "port @/ttyUSB7 not found"},
                    BadUse{"port_not_a_tty", {"--port", "@/list.json"}, "not a serial line"},
                    BadUse{"tcp_without_port", {"--port", "tcp://ups-room"}, "--port needs tcp://HOST:PORT"},
                    BadUse{"tcp_port_out_of_range", {"--port", "tcp://ups-room:65536"}, "a port 1 to 65535"},
                    BadUse{"tcp_ipv6_unbracketed", {"--port", "tcp://::1:502"}, "an IPv6 address in brackets"},
                    BadUse{
                        "tcp_nobody_listens", {"--port", "tcp://127.0.0.1:1"}, "cannot connect to tcp://127.0.0.1:1"},
                    BadUse{"plugin_missing", {"--plugin", "@/pelmora.so"}, "plug-in @/pelmora.so not found"},
                    BadUse{"plugin_without_providers", {"--plugin", NORVHOST_LIBRARY}, "has no get_providers"},
                    BadUse{"settings_missing", {"--settings", "@/none.json"}, "cannot be read"},
                    BadUse{"settings_not_json", {"--settings", "@/broken.json"}, "is not JSON"},
                    BadUse{"settings_not_an_object", {"--settings", "@/list.json"}, "must hold a JSON object"},
                    // The device would keep unit 1 for any of these.
                    BadUse{"settings_unit_too_high",
                           {"--settings", "@/unit_999.json"},
                           "\"unit\" must be a Modbus unit address from 1 to 247, got 999"},
                    BadUse{"settings_unit_broadcast", {"--settings", "@/unit_0.json"}, "from 1 to 247, got 0"},
                    BadUse{"settings_unit_text", {"--settings", "@/unit_text.json"}, "from 1 to 247, got \"3\""},
                    BadUse{"history_unwritable", {"--history", "@/no/such/dir/h.db"}, "no such folder @/no/such/dir"},
                    BadUse{"history_missing", {"history", "@/none.db"}, "history database @/none.db: no such file"},
                    BadUse{"history_a_folder", {"history", "@"}, ": a folder, not a file"},
                    BadUse{"history_not_a_database", {"history", "@/list.json"}, "@/list.json: not an SQLite file"},
                    BadUse{"keep_without_unit", {"--history", "@/h.db", "--history-keep", "90"}, "s, m, h or d"},
                    BadUse{"keep_in_weeks", {"--history", "@/h.db", "--history-keep", "2w"}, "got \"2w\""},
                    BadUse{"keep_without_history", {"--history-keep", "12h"}, "--history-keep requires --history"},
                    BadUse{"stats_and_render", {"history", "@/h.db", "--stats", "--render"}, "excludes"},
                    BadUse{"unit_twice", {"--unit", "1,2,1"}, "--unit names unit 1 twice"},
                    BadUse{"write_to_several_units", {"--unit", "1,2", "--write-register=1=2"}, "one --unit"},
                    BadUse{"poll_option_on_show", {"show", "--cycles", "2"}, "unknown option \"--cycles\""},
                    BadUse{"poll_option_before_show", {"--cycles", "2", "show"}, "--cycles is not an option of show"},
                    BadUse{"zero_deadline", {"--deadline", "0"}, "--deadline needs a whole number from 1"},
                    BadUse{"get_without_names", {"get"}, "NAME is required"},
                    BadUse{"read_unknown_kind", {"read", "coils", "0"}, "reads input, holding or discrete"},
                    BadUse{"read_too_many", {"read", "input", "30000", "126"}, "more than one request can carry"},
                    BadUse{"read_past_the_end", {"read", "holding", "0xFFFF", "2"}, "more than one request"}),
    [](const testing::TestParamInfo<BadUse>& param) { return std::string(param.param.label); });

// The help of each command comes from the definition its parser uses.
TEST(Usage, EveryCommandHasItsHelp) {
    // The first argument labels a failure, so args must not be empty; parts are texts the help has
    // to contain.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> parts;
    };
    // clang-format off
    const Case cases[] = {
        {           {"--help"}, {"Usage: pelmora-host", "--deadline", "--cycles", "show", "get", "read", "history", "signals"}},
        {   {"show", "--help"},                                                                {"--watch", "--port", "--unit"}},
        {    {"get", "--help"},                                                                                       {"NAME"}},
        {   {"read", "--help"},                                                              {"0-based", "0x7530", "discrete"}},
        {{"history", "--help"},                                                                         {"--render", "--utf8"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kHost};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished run = e2e::run(argv);
        // Asking for help is a success, the reverse of bad use: status 0, text on stdout and
        // nothing on stderr.
        EXPECT_EQ(run.exit_status, 0) << c.args.front();
        EXPECT_TRUE(run.err.empty()) << run.err;
        // Each part is looked for on its own, so the order and layout of the help can change
        // without breaking this.
        for (const std::string& part : c.parts)
            EXPECT_NE(run.out.find(part), std::string::npos) << c.args.front() << " help lacks " << part;
    }
}

// The expected prefix ends in a space, so the bare program name on a line is not enough.
TEST(Usage, VersionIsOneLine) {
    const Finished run = e2e::run({kHost, "--version"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out.rfind("pelmora-host ", 0), 0u) << run.out;
    EXPECT_EQ(text_lines(run.out).size(), 1u) << run.out;
}

// Every speed the serial line knows is accepted, the fastest too.
TEST(Usage, FastestLineSpeedPolls) {
    // A limit of one cycle lets the run end by itself, without the watchdog.
    const Finished run = e2e::run(host_command({"--baud", "230400", "--cycles", "1"}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // One cycle must give one line of JSON, which shows that the speed got past the option check
    // and polling took place.
    EXPECT_EQ(json_lines(run.out).size(), 1u);
}

}  // namespace
}  // namespace e2e
