// Every run ends, and its exit status tells the truth: a deadline for runs that cannot
// complete, 128+N for a signal before the asked cycles, a history store that cannot be
// written found out, a reader that went away left quietly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "e2e_support.h"

namespace e2e {
namespace {

struct Stuck {
    const char* label;
    std::vector<std::string> args;
    const char* summary;  // what the deadline line says of the unit
};

void PrintTo(const Stuck& c, std::ostream* out) { *out << c.label; }

class CannotComplete : public testing::TestWithParam<Stuck> {};

// A unit that answers keeps the run to its deadline, however little it answers: no hint.
TEST_P(CannotComplete, EndsAtTheDeadlineSayingWhy) {
    const Stuck& c = GetParam();
    std::vector<std::string> args = {"--cycles", "3", "--deadline", "3", "--timeout", "200"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished run = e2e::run(host_command(args));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 3) << run.err;
    EXPECT_TRUE(run.out.empty()) << "no cycle completed";
    const std::string summary = "gave up at the deadline of 3 s: unit 1 completed 0 of 3 cycles" +
                                (*c.summary ? ", " + std::string(c.summary) : "\n");
    EXPECT_NE(run.err.find(summary), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("check the"), std::string::npos) << "no hint while the UPS answers: " << run.err;
}

// The module block is 30099 to 30119: 21 registers read with function 4.
INSTANTIATE_TEST_SUITE_P(
    E2e, CannotComplete,
    testing::Values(Stuck{"block_refused",
                          {"--sim-arg=--exception-at=30099"},
                          "last refused: exception 02 illegal data address on read input registers 30099+21"},
                    Stuck{"lossy_line_without_retries",
                          {"--retries", "0", "--sim-arg=--drop-every=2"},
                          ""}),  // some answers come: the summary says no more than the counts
    [](const testing::TestParamInfo<Stuck>& param) { return std::string(param.param.label); });

// A run with an end, against a unit that never answered anything, ends once its first request
// has had every try, with the hint: the deadline, ten times further off, would teach nothing more.
TEST(RunEnd, AUnitThatNeverAnsweredEndsTheRunAfterItsFirstRequestsTries) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* tries;  // as the give-up line counts them
        const char* hint;
    };
    const Case cases[] = {
        {"wrong unit address", {"--cycles", "3", "--sim-arg=--unit=7"}, "3 tries", "nothing answers from unit 1"},
        {"echo not asked for", {"--cycles", "3", "--sim-arg=--echo"}, "3 tries", "add --echo"},
        {"echo that does not come", {"--cycles", "3", "--echo"}, "3 tries", "leave --echo out"},
        {"show, no resends", {"show", "--retries", "0", "--sim-arg=--unit=7"}, "1 try", "nothing answers from unit 1"},
        {"get", {"get", "运行状态", "--sim-arg=--unit=7"}, "3 tries", "nothing answers from unit 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"--deadline", "30", "--timeout", "200"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished run = e2e::run(host_command(args));
        ASSERT_FALSE(run.killed_by_watchdog) << run.err;
        EXPECT_EQ(run.exit_status, 3) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(occurrences(run.err, c.hint), 1u) << "one hint: " << run.err;
        EXPECT_NE(run.err.find("unit 1 never answered: its first request had " + std::string(c.tries) + " of 200 ms\n"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(std::regex_search(
            run.err, std::regex("pelmora-host: gave up: unit 1 completed 0 of [13] cycles, no answer at all\n")))
            << run.err;
        EXPECT_EQ(run.err.find("deadline"), std::string::npos) << run.err;
        EXPECT_EQ(final_counters(run.err)["sent"], std::string(c.tries) == "1 try" ? 1 : 3) << run.err;
    }
}

TEST(RunEnd, CyclesAskedForGetADeadlineOfTheirOwn) {
    // No --deadline: 10 s plus, per cycle, the interval, four timeouts and the line time. The UPS
    // answers, refusing a block: the run waits for its deadline.
    const Finished run =
        e2e::run(host_command({"--cycles", "1", "--timeout", "100", "--sim-arg=--exception-at=30099"}));
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 3) << run.err;
    EXPECT_NE(run.err.find("gave up at the deadline of 11 s"), std::string::npos) << run.err;
}

// The deadline cuts the wait for an answer short: a unit that never answers, given five seconds
// an attempt and two resends, does not keep the run fifteen seconds past a deadline of three.
TEST(RunEnd, TheDeadlineEndsTheWaitForAnAnswer) {
    const auto started = Clock::now();
    const Finished run = e2e::run(host_command(
        {"--cycles", "1", "--deadline", "3", "--timeout", "5000", "--retries", "2", "--sim-arg=--unit=7"}));
    const double took_s = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 3) << run.err;
    EXPECT_NE(run.err.find("gave up at the deadline of 3 s: unit 1 completed 0 of 1 cycles, no answer at all"),
              std::string::npos)
        << run.err;
    // A bound, not a measurement: well short of the deadline plus one whole answer timeout.
    EXPECT_LT(took_s, 3.0 + 5.0) << "the last wait went past the deadline";
    // No request had its five seconds: the wait the deadline cut short is no timeout.
    EXPECT_EQ(final_counters(run.err)["timeouts"], 0) << run.err;
}

TEST(RunEnd, InterruptedBeforeTheCyclesCompletedIsNoSuccess) {
    ChildProcess host(host_command({"--cycles", "1000"}));
    const auto deadline = Clock::now() + kWatchdog;
    ASSERT_TRUE(host.wait_for_stdout_lines(2, deadline)) << host.err();
    host.send_signal(SIGINT);
    const Finished stopped = host.finish(deadline);
    ASSERT_FALSE(stopped.killed_by_watchdog) << stopped.err;
    EXPECT_EQ(stopped.exit_status, 130) << stopped.err;
    EXPECT_GE(json_lines(stopped.out).size(), 2u) << "the documents printed stay intact";
    EXPECT_GE(final_counters(stopped.err)["cycles"], 2) << "a status line at exit: " << stopped.err;
}

// Root writes through a read-only mode; the immutable flag stops root too.
bool make_unwritable(const std::string& path) {
    if (::chmod(path.c_str(), 0444) != 0) return false;
    if (::access(path.c_str(), W_OK) != 0) return true;
    const int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    return done;
}

void make_writable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
    ::chmod(path.c_str(), 0644);
}

TEST(RunEnd, ReadOnlyHistoryIsFoundAtTheStart) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    ASSERT_EQ(run(host_command({"--cycles", "1", "--history", db})).exit_status, 0);
    if (!make_unwritable(db)) GTEST_SKIP() << "cannot make a file read-only for this user here";
    const Finished run = e2e::run(host_command({"--cycles", "1", "--history", db}));
    make_writable(db);
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_TRUE(run.out.empty()) << "nothing polled";
    EXPECT_EQ(text_lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("history database " + db + " cannot be written"), std::string::npos) << run.err;
}

TEST(RunEnd, HistoryFailingDuringTheRunFailsTheRun) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    ChildProcess host(host_command({"--history", db, "--cycles", "100000"}));
    const auto deadline = Clock::now() + kWatchdog;
    ASSERT_TRUE(host.wait_for_stdout_lines(1, deadline)) << host.err();
    // Another program takes the database for itself: the next record cannot go in.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    // It waits for the record being stored to go in (the host's store may be in a commit).
    sqlite3_busy_timeout(other, 10000);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    const Finished run = host.finish(deadline);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_FALSE(run.killed_by_watchdog) << run.err;
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot store history: "), std::string::npos) << run.err;
}

// `| head` that has read enough: the listing ends without a word and without failing.
TEST(RunEnd, ListingsEndQuietlyWhenTheReaderLeaves) {
    ScratchDir dir;
    const std::string db = dir.file("history.db");
    ASSERT_EQ(run(host_command({"--cycles", "2", "--history", db})).exit_status, 0);
    // clang-format off
    const std::vector<std::vector<std::string>> listings = {
        {kHost, "signals"},
        { kHost, "history",            db},
        { kHost, "history",   db, "--render"}
    };
    // clang-format on
    for (const auto& argv : listings) {
        ChildProcess child(argv, ChildOptions().stdout_to(Output::unread));
        const Finished run = child.finish(Clock::now() + kWatchdog);
        EXPECT_EQ(run.exit_status, 0) << argv[1] << (argv.size() > 3 ? " --render" : "");
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

}  // namespace
}  // namespace e2e
