// The NUT server in-process, fed through LiveState as the poll loop feeds it, spoken to over
// TCP line by line: its answers as upsd gives them, what it refuses, and its bounds.
#include "host/nut/nut_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/host/web/live_cycle.h"

namespace pelhost {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds every wait here; none of them measures anything.
constexpr auto kWatchdog = 20s;

// One unit's data, from which the expected answers below follow: capacity 100 becomes
// battery.charge "100", a backup time of 45 minutes becomes battery.runtime "2700" (45 * 60
// seconds), and 220.0 volts is written "220". With input present and no alerts the status is "OL".
constexpr const char* kDocument =
    R"({"整机状态位-UPS供电状态":"逆变供电","整机状态位-输入供电模式":"输入供电","整机状态位-电池充电":"充电",)"
    R"("整机数据-电池容量率":100,"整机数据-电池后备时间":45,"整机数据-输入A相电压":220.0,"AlertArray":{}})";

// One user for each kind of right. Both upsmon users may LOGIN, primary may also use PRIMARY and
// FSD, and setter may use SET but not LOGIN.
constexpr const char* kUsers =
    "[primary]\n password = p1\n upsmon primary\n"
    "[secondary]\n password = s1\n upsmon secondary\n"
    "[setter]\n password = x1\n actions = SET\n";

// A blocking line client with a deadline on every read.
class Client {
public:
    // A failed connect is only recorded, for the test to check through connected(). A successful
    // one shows that the kernel completed the handshake, not that the server has given the
    // connection a slot.
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    // Setting the descriptor to -1 makes a second call harmless, so the destructor can follow an
    // explicit close, and fill() then fails at once.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Needed before send_some() is used to fill the socket: on a blocking socket, send would hang
    // once the server stopped reading.
    void nonblocking() { ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK); }
    // Sends what the socket takes now; false once it takes nothing (or fails).
    bool send_some(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test process. A partial send counts as success and the rest
        // is not sent again, so this suits only callers that do not mind where the bytes are cut.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) return true;
        if (sent < 0 && errno == EINTR) return true;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Full: give the server a moment to read more, if it still reads.
            pollfd p{fd_, POLLOUT, 0};
            // False after 200 ms without room is how a caller learns that the peer has stopped
            // reading.
            return ::poll(&p, 1, 200) > 0;
        }
        return false;
    }
    // Whether the server dropped the connection, seen without reading from it.
    bool dropped() {
        // Reading here would drain the server's backed-up answers and let its stalled write go on,
        // which would undo what the caller is testing. POLLRDHUP reports the peer's close while
        // those answers are still unread, and POLLHUP and POLLERR cover a reset.
        pollfd p{fd_, POLLRDHUP, 0};
        return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWatchdog).count())) > 0 &&
               (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    // True only when all the bytes were taken in one call; a short count is treated as failure,
    // not continued.
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // One answer line, without its newline; nullopt when the server closed or at the deadline.
    std::optional<std::string> line() {
        // The deadline is fixed once for the whole line, so bytes trickling in cannot extend the
        // wait.
        const auto deadline = Clock::now() + kWatchdog;
        for (;;) {
            // The buffer is searched before the socket is read, because one recv may bring several
            // lines: after "BEGIN LIST UPS\nUPS ..." the first call returns the BEGIN line and the
            // rest stays in in_ for the next.
            if (const auto end = in_.find('\n'); end != std::string::npos) {
                std::string line = in_.substr(0, end);
                in_.erase(0, end + 1);
                return line;
            }
            // An unfinished line left in the buffer at a close or at the deadline is not returned
            // as an answer.
            if (!fill(deadline)) return std::nullopt;
        }
    }

    // The lines of one request's answer: a list up to its END LIST line, else one line.
    std::vector<std::string> ask(const std::string& request) {
        // If sending fails the result is empty, and if the server closes or falls silent in
        // mid-list it is cut short. Either way the comparison in the test fails instead of
        // hanging.
        std::vector<std::string> lines;
        if (!send(request + "\n")) return lines;
        while (auto got = line()) {
            lines.push_back(*got);
            // The first line decides the form. "ERR UNKNOWN-UPS" does not begin a list, so reading
            // stops after it; "BEGIN LIST UPS" keeps the loop going until a line starts with "END
            // LIST ".
            if (lines.front().rfind("BEGIN LIST ", 0) != 0 || got->rfind("END LIST ", 0) == 0) break;
        }
        return lines;
    }
    // Any count other than one gives a text such as "(0 lines)", which matches no expected answer
    // and shows in the failure message what went wrong.
    std::string one(const std::string& request) {
        const auto lines = ask(request);
        return lines.size() == 1 ? lines.front() : "(" + std::to_string(lines.size()) + " lines)";
    }

    // Whether the server closed the connection (anything it still sent is read and dropped).
    bool closed_by_server() {
        // fill() returns false both at the deadline and at a close, so the answer comes from eof_,
        // which only a finished recv sets.
        const auto deadline = Clock::now() + kWatchdog;
        while (fill(deadline)) in_.clear();
        return eof_;
    }

private:
    // Waits for input until the deadline and appends one read's worth to in_. False means nothing
    // was added: time ran out, the socket is closed on this side, or the server ended the
    // connection. Only the last of these sets eof_.
    bool fill(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
        // Zero is an orderly close and a negative result an error such as a reset. Both count as
        // closed, since a server that closes with unread requests may cause a reset.
        if (got <= 0) {
            eof_ = true;
            return false;
        }
        in_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    // Bytes received but not yet handed out by line().
    std::string in_;
};

// Runs a server for unit 1 on a loopback port of its own. A test calls start() first, with the
// limits it needs, then cycle() whenever fresh data should arrive, and talks to the server through
// Client objects.
class NutServerTest : public ::testing::Test {
protected:
    // The ASSERTs leave only this function, not the test that called it. Passing users = false
    // leaves the config without a user list.
    void start(NutLimits limits = {}, bool users = true, std::chrono::milliseconds max_age = 15s) {
        NutConfig config;
        config.info.driver_version = "0.2.0";
        config.namer = [](std::string_view) { return std::string(); };
        config.max_age = max_age;
        std::string error;
        if (users) {
            config.users = NutUsers::parse(kUsers, "users", error);
            ASSERT_TRUE(config.users) << error;
        }
        // Port 0 lets the kernel choose a free port, so tests can run side by side; the real
        // number is known only after start() has succeeded.
        server_ = std::make_unique<NutServer>(live_, "127.0.0.1:0", std::move(config), limits);
        ASSERT_TRUE(server_->start(error)) << error;
        port_ = server_->port();
    }

    // Publishes the same document again under a cycle count one higher and with the present time,
    // which also restarts the data's age.
    void cycle() {
        LinkCounters counters;
        counters.cycles = ++cycles_;
        test::complete_cycle(live_, 1, kDocument, counters, Clock::now(), std::chrono::system_clock::now());
    }

    // Logs `client` in as `user` to the UPS.
    static void login(Client& client, const char* user, const char* password) {
        // The order matters: LOGIN is answered ERR USERNAME-REQUIRED or ERR PASSWORD-REQUIRED
        // until both are given, and neither can be set twice on one connection.
        ASSERT_EQ(client.one(std::string("USERNAME ") + user), "OK");
        ASSERT_EQ(client.one(std::string("PASSWORD ") + password), "OK");
        ASSERT_EQ(client.one("LOGIN pelmora"), "OK");
    }

    // Asks until the answer is `expected`; the last answer.
    static std::string eventually(Client& client, const std::string& request, const std::string& expected) {
        // For changes the server makes in its own time, such as noticing a closed connection. It
        // asks again every 20 ms and returns the last answer even when time runs out, so the
        // caller's EXPECT_EQ shows what was there instead.
        const auto deadline = Clock::now() + kWatchdog;
        std::string got;
        while (Clock::now() < deadline) {
            got = client.one(request);
            if (got == expected) break;
            std::this_thread::sleep_for(20ms);
        }
        return got;
    }

    // Declared before server_ so that it is destroyed after it: the server is built on this state
    // and must not outlive it.
    LiveState live_{std::vector<int>{1}};
    std::unique_ptr<NutServer> server_;
    int port_ = 0;
    unsigned long cycles_ = 0;
};

// The cases share one connection and run in order, each relying on the state left by those before
// it: the same LOGIN is refused for want of a user, then accepted, then refused as a repeat. A new
// case must be placed with that in mind. Before the first cycle the status is "WAIT".
TEST_F(NutServerTest, AnswersAsUpsdDoes) {
    start();
    Client c(port_);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.one("GET VAR pelmora ups.status"), "VAR pelmora ups.status \"WAIT\"");
    cycle();
    struct Case {
        const char* request;
        std::vector<std::string> answer;
    };
    // clang-format off
    const Case cases[] = {
        {"NETVER", {"1.3"}},
        {"PROTVER", {"1.3"}},
        {"HELP", {"Commands: HELP VER GET LIST SET INSTCMD LOGIN LOGOUT USERNAME PASSWORD STARTTLS"}},
        {"STARTTLS", {"ERR FEATURE-NOT-CONFIGURED"}},
        {"FROB", {"ERR UNKNOWN-COMMAND"}},
        {"", {"ERR UNKNOWN-COMMAND"}},
        {"NETVER extra", {"ERR INVALID-ARGUMENT"}},
        {"GET VAR pelmora \"ups.status", {"ERR INVALID-ARGUMENT"}},
        {"LIST UPS", {"BEGIN LIST UPS", "UPS pelmora \"pelmora-host unit 1\"", "END LIST UPS"}},
        {"get var PELMORA UPS.STATUS", {"VAR PELMORA UPS.STATUS \"OL\""}},
        {"GET VAR pelmora battery.runtime", {"VAR pelmora battery.runtime \"2700\""}},
        {"GET VAR pelmora input.L1-N.voltage", {"VAR pelmora input.L1-N.voltage \"220\""}},
        {"GET VAR pelmora no.such.var", {"ERR VAR-NOT-SUPPORTED"}},
        {"GET VAR other ups.status", {"ERR UNKNOWN-UPS"}},
        {"GET VAR pelmora", {"ERR INVALID-ARGUMENT"}},
        {"GET FROB pelmora ups.status", {"ERR INVALID-ARGUMENT"}},
        {"GET TYPE pelmora ups.status", {"TYPE pelmora ups.status NUMBER"}},
        {"GET DESC pelmora ups.status", {"DESC pelmora ups.status \"UPS status\""}},
        {"GET DESC pelmora battery.charge", {"DESC pelmora battery.charge \"Battery charge (percent)\""}},
        {"GET CMDDESC pelmora load.off", {"CMDDESC pelmora load.off \"Description unavailable\""}},
        {"GET CMDDESC pelmora \"load off\"", {"ERR INVALID-ARGUMENT"}},
        {"GET DESC pelmora \"a\rb\"", {"ERR INVALID-ARGUMENT"}},
        {"GET UPSDESC pelmora", {"UPSDESC pelmora \"pelmora-host unit 1\""}},
        {"GET NUMLOGINS pelmora", {"NUMLOGINS pelmora 0"}},
        {"LIST RW pelmora", {"BEGIN LIST RW pelmora", "END LIST RW pelmora"}},
        {"LIST CMD pelmora", {"BEGIN LIST CMD pelmora", "END LIST CMD pelmora"}},
        {"LIST ENUM pelmora ups.status", {"BEGIN LIST ENUM pelmora ups.status", "END LIST ENUM pelmora ups.status"}},
        {"LIST RANGE pelmora ups.status", {"BEGIN LIST RANGE pelmora ups.status", "END LIST RANGE pelmora ups.status"}},
        {"LIST ENUM pelmora no.such.var", {"ERR VAR-NOT-SUPPORTED"}},
        {"LIST CLIENT pelmora", {"BEGIN LIST CLIENT pelmora", "END LIST CLIENT pelmora"}},
        {"LIST VAR nobody", {"ERR UNKNOWN-UPS"}},
        {"LIST FROB pelmora", {"ERR INVALID-ARGUMENT"}},
        // Nothing is writable, and what needs a user asks for one first.
        {"SET VAR pelmora ups.id x", {"ERR USERNAME-REQUIRED"}},
        {"INSTCMD pelmora load.off", {"ERR USERNAME-REQUIRED"}},
        {"LOGIN pelmora", {"ERR USERNAME-REQUIRED"}},
        {"FSD pelmora", {"ERR USERNAME-REQUIRED"}},
        {"USERNAME secondary", {"OK"}},
        {"USERNAME again", {"ERR ALREADY-SET-USERNAME"}},
        {"SET VAR pelmora ups.id x", {"ERR PASSWORD-REQUIRED"}},
        {"PRIMARY pelmora", {"ERR PASSWORD-REQUIRED"}},
        {"PASSWORD s1", {"OK"}},
        {"PASSWORD again", {"ERR ALREADY-SET-PASSWORD"}},
        {"SET VAR pelmora ups.status OB", {"ERR ACCESS-DENIED"}},
        {"INSTCMD pelmora load.off", {"ERR CMD-NOT-SUPPORTED"}},
        {"INSTCMD other load.off", {"ERR UNKNOWN-UPS"}},
        {"PRIMARY pelmora", {"ERR ACCESS-DENIED"}},
        {"FSD pelmora", {"ERR ACCESS-DENIED"}},
        {"LOGIN nobody", {"ERR UNKNOWN-UPS"}},
        {"LOGIN pelmora", {"OK"}},
        {"LOGIN pelmora", {"ERR ALREADY-LOGGED-IN"}},
        {"GET NUMLOGINS pelmora", {"NUMLOGINS pelmora 1"}},
        {"LIST CLIENT pelmora", {"BEGIN LIST CLIENT pelmora", "CLIENT pelmora 127.0.0.1", "END LIST CLIENT pelmora"}},
        {"LOGOUT", {"OK Goodbye"}},
    };
    // clang-format on
    for (const auto& c_ : cases) EXPECT_EQ(c.ask(c_.request), c_.answer) << c_.request;
    // LOGOUT, the last case, ends the connection after its answer, so the next user needs a new
    // client.
    EXPECT_TRUE(c.closed_by_server());

    // A user granted SET learns that nothing is writable.
    Client setter(port_);
    // The right to SET gets this user past ERR ACCESS-DENIED to the answer about the variable
    // itself: read-only if it exists, unsupported if not. It carries no upsmon role, so LOGIN is
    // still denied.
    EXPECT_EQ(setter.one("USERNAME setter"), "OK");
    EXPECT_EQ(setter.one("PASSWORD x1"), "OK");
    EXPECT_EQ(setter.one("SET VAR pelmora ups.status OB"), "ERR READONLY");
    EXPECT_EQ(setter.one("SET VAR pelmora no.such.var 1"), "ERR VAR-NOT-SUPPORTED");
    EXPECT_EQ(setter.one("SET pelmora ups.status OB"), "ERR INVALID-ARGUMENT");
    EXPECT_EQ(setter.one("LOGIN pelmora"), "ERR ACCESS-DENIED");
}

// With more than one unit each UPS is called by the configured name, a dash and the unit number,
// and the bare name is unknown. Only unit 7 completes a cycle, so "OL" there beside "WAIT" on unit
// 3 shows that their data is kept apart.
TEST(NutServerUnits, SeveralUnitsAreNameDashUnit) {
    LiveState live(std::vector<int>{3, 7});
    NutConfig config;
    config.name = "rack";
    config.namer = [](std::string_view) { return std::string(); };
    NutServer server(live, "127.0.0.1:0", std::move(config));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    EXPECT_EQ(server.names(), (std::vector<std::string>{"rack-3", "rack-7"}));
    LinkCounters counters;
    test::complete_cycle(live, 7, kDocument, counters, Clock::now(), std::chrono::system_clock::now());
    Client c(server.port());
    EXPECT_EQ(c.ask("LIST UPS"), (std::vector<std::string>{"BEGIN LIST UPS", "UPS rack-3 \"pelmora-host unit 3\"",
                                                           "UPS rack-7 \"pelmora-host unit 7\"", "END LIST UPS"}));
    EXPECT_EQ(c.one("GET VAR rack-3 ups.status"), "VAR rack-3 ups.status \"WAIT\"");
    EXPECT_EQ(c.one("GET VAR rack-7 ups.status"), "VAR rack-7 ups.status \"OL\"");
    EXPECT_EQ(c.one("GET VAR rack ups.status"), "ERR UNKNOWN-UPS");
}

TEST_F(NutServerTest, ListVarEchoesTheQueryAndListsByName) {
    start();
    cycle();
    Client c(port_);
    const auto lines = c.ask("LIST VAR pelmora");
    // BEGIN, at least one variable, and END; the loop below skips the first and last.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "BEGIN LIST VAR pelmora");
    EXPECT_EQ(lines.back(), "END LIST VAR pelmora");
    std::vector<std::string> names;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("VAR pelmora ", 0), 0u) << lines[i];
        // "VAR pelmora " is 12 characters long, so the name starts at index 12 and runs to the
        // next space. In VAR pelmora ups.status "OL" that space is at 22, which leaves the 10
        // characters of ups.status.
        names.push_back(lines[i].substr(12, lines[i].find(' ', 12) - 12));
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "VAR pelmora ups.status \"OL\""), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "VAR pelmora device.type \"ups\""), lines.end());
    // Strictly less, ignoring case: the names are sorted and none is listed twice.
    for (std::size_t i = 1; i < names.size(); ++i) EXPECT_LT(::strcasecmp(names[i - 1].c_str(), names[i].c_str()), 0);
}

// USERNAME and PASSWORD are accepted without being judged, even with no users at all; the refusal
// comes with the first command that needs a right.
TEST_F(NutServerTest, WithoutAUsersFileListAndGetWorkAndLoginIsDenied) {
    start({}, false);
    cycle();
    Client c(port_);
    EXPECT_EQ(c.one("GET VAR pelmora ups.status"), "VAR pelmora ups.status \"OL\"");
    EXPECT_EQ(c.one("USERNAME primary"), "OK");
    EXPECT_EQ(c.one("PASSWORD p1"), "OK");
    EXPECT_EQ(c.one("LOGIN pelmora"), "ERR ACCESS-DENIED");
    EXPECT_EQ(c.one("PRIMARY pelmora"), "ERR ACCESS-DENIED");
    EXPECT_EQ(c.one("FSD pelmora"), "ERR ACCESS-DENIED");
}

TEST_F(NutServerTest, TheLoginCountFallsWhenAConnectionClosesAndFsdLatches) {
    start();
    cycle();
    Client watcher(port_);
    {
        // The inner block ends both logins by destroying the clients, which closes their sockets
        // without a LOGOUT.
        Client secondary(port_);
        login(secondary, "secondary", "s1");
        Client primary(port_);
        login(primary, "primary", "p1");
        EXPECT_EQ(watcher.one("GET NUMLOGINS pelmora"), "NUMLOGINS pelmora 2");
        EXPECT_EQ(primary.one("PRIMARY pelmora"), "OK PRIMARY-GRANTED");
        EXPECT_EQ(primary.one("MASTER pelmora"), "OK MASTER-GRANTED");
        EXPECT_EQ(primary.one("FSD pelmora"), "OK FSD-SET");
        // upsmon never says LOGOUT: the connections just close.
    }
    // The server notices the two closes in its own time, so the count is asked for until it has
    // fallen.
    EXPECT_EQ(eventually(watcher, "GET NUMLOGINS pelmora", "NUMLOGINS pelmora 0"), "NUMLOGINS pelmora 0");
    // FSD stays, first in the status, for every client, through new cycles.
    cycle();
    // The flag outlives the connection that set it and is put in front of the status worked out
    // from the data, here "OL".
    EXPECT_EQ(watcher.one("GET VAR pelmora ups.status"), "VAR pelmora ups.status \"FSD OL\"");
    const auto lines = watcher.ask("LIST VAR pelmora");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "VAR pelmora ups.status \"FSD OL\""), lines.end());
}

TEST_F(NutServerTest, StaleWhileTheLinkIsLostOrNoCycleCameButListUpsAnswers) {
    // The short age of 1 s lets the data go stale well within the watchdog; the default of 15 s
    // would come close to it.
    start({}, true, 1s);
    Client c(port_);
    cycle();
    EXPECT_EQ(c.one("GET VAR pelmora ups.status"), "VAR pelmora ups.status \"OL\"");
    live_.line_lost("connection closed by the server", Clock::now(), std::chrono::system_clock::now());
    for (const char* request : {"GET VAR pelmora ups.status", "LIST VAR pelmora", "GET NUMLOGINS pelmora",
                                "GET TYPE pelmora ups.status", "INSTCMD pelmora x"}) {
        // INSTCMD asks for a user before it looks at the data, so without these two it would
        // answer ERR USERNAME-REQUIRED and not reach the stale check.
        if (std::string(request).rfind("INSTCMD", 0) == 0) {
            ASSERT_EQ(c.one("USERNAME secondary"), "OK");
            ASSERT_EQ(c.one("PASSWORD s1"), "OK");
        }
        EXPECT_EQ(c.one(request), "ERR DATA-STALE") << request;
    }
    // Three lines are BEGIN, the one UPS and END: the list and the description do not depend on
    // fresh data.
    EXPECT_EQ(c.ask("LIST UPS").size(), 3u);
    EXPECT_EQ(c.one("GET UPSDESC pelmora"), "UPSDESC pelmora \"pelmora-host unit 1\"");
    // Back with the next cycle; then stale again once no cycle came for the data's age.
    cycle();
    EXPECT_EQ(c.one("GET VAR pelmora ups.status"), "VAR pelmora ups.status \"OL\"");
    EXPECT_EQ(eventually(c, "GET VAR pelmora ups.status", "ERR DATA-STALE"), "ERR DATA-STALE");
}

TEST_F(NutServerTest, ALineBeyondTheCapIsRefusedAndTheConnectionClosed) {
    NutLimits limits;
    limits.line_bytes = 64;
    start(limits);
    cycle();
    Client c(port_);
    // "GET VAR pelmora " is 16 characters, so this line has 56 of the 64 allowed and gets an
    // ordinary answer. The next has 116.
    EXPECT_EQ(c.one("GET VAR pelmora " + std::string(40, 'x')), "ERR VAR-NOT-SUPPORTED");  // within the cap
    ASSERT_TRUE(c.send("GET VAR pelmora " + std::string(100, 'x')));
    EXPECT_EQ(c.line(), "ERR TOO-LONG");
    EXPECT_TRUE(c.closed_by_server());
    // Without a newline at all: refused as soon as the cap is passed, not buffered on.
    Client endless(port_);
    // One byte more than the cap of 64 is enough for the refusal.
    ASSERT_TRUE(endless.send(std::string(65, 'A')));
    EXPECT_EQ(endless.line(), "ERR TOO-LONG");
    EXPECT_TRUE(endless.closed_by_server());
    // The refusals end only the connections that caused them; a new one is served as usual.
    Client other(port_);
    EXPECT_EQ(other.one("NETVER"), "1.3");
}

TEST_F(NutServerTest, AnIdleConnectionIsClosedAtItsDeadline) {
    NutLimits limits;
    limits.idle_time = 300ms;
    limits.write_time = 10min;  // only the idle deadline can close it within the watchdog
    start(limits);
    Client c(port_);
    // An answer first shows that the connection was admitted, so the close after it comes from
    // idling and not from a refusal.
    EXPECT_EQ(c.one("NETVER"), "1.3");
    EXPECT_TRUE(c.closed_by_server());
}

TEST_F(NutServerTest, AtTheConnectionCapIdleStrangersMakeRoomButLoginsStay) {
    NutLimits limits;
    limits.connections = 3;
    start(limits);
    cycle();
    Client first(port_), second(port_);
    // Waiting for both answers makes sure that the two connections hold their slots, first ahead
    // of second, before the third arrives.
    ASSERT_EQ(first.one("NETVER"), "1.3");
    ASSERT_EQ(second.one("NETVER"), "1.3");
    Client third(port_);
    login(third, "secondary", "s1");
    // Full: the idle one that came first goes for the newcomer.
    Client fourth(port_);
    // The login on third protects it, which leaves first and second as candidates. The older one
    // goes, and second still answers afterwards.
    EXPECT_EQ(fourth.one("NETVER"), "1.3");
    EXPECT_TRUE(first.closed_by_server());
    EXPECT_EQ(second.one("NETVER"), "1.3");
    // Every slot logged in: the newcomer is refused and the logins stay.
    login(second, "secondary", "s1");
    // Now second, third and fourth are all logged in, so no slot can be freed.
    login(fourth, "secondary", "s1");
    Client refused(port_);
    // The refusal is seen as a close, not as a failed connect, because the kernel may complete the
    // handshake before the server turns the connection away.
    EXPECT_TRUE(refused.closed_by_server());
    EXPECT_EQ(third.one("GET NUMLOGINS pelmora"), "NUMLOGINS pelmora 3");
}

// The short write deadline of 500 ms is what ends the stalled connection here.
TEST_F(NutServerTest, AClientThatNeverReadsCostsTheOthersNothingAndIsDropped) {
    NutLimits limits;
    limits.write_time = 500ms;
    start(limits);
    cycle();
    Client flood(port_);
    // Asks for the whole list again and again and never reads, until its answers have backed
    // up so far that the server no longer reads its requests: then nothing more goes out.
    flood.nonblocking();
    std::string requests;
    // Each request is 17 bytes, so one pass offers 17,000 bytes of input and asks for 1000 full
    // lists.
    for (int i = 0; i < 1000; ++i) requests += "LIST VAR pelmora\n";
    const auto deadline = Clock::now() + kWatchdog;
    // Ends when send_some() finds no room for 200 ms or the connection has failed; the deadline
    // guards against a server that would read and buffer without limit.
    while (flood.send_some(requests) && Clock::now() < deadline) {
    }
    ASSERT_LT(Clock::now(), deadline) << "the server read on without end";
    // Meanwhile cycles complete and the others are answered.
    Client other(port_);
    // The flooding client is still open and unread while these run, so a server that blocked on
    // writing to it would leave this client without answers.
    for (int i = 0; i < 20; ++i) {
        cycle();
        EXPECT_EQ(other.one("GET VAR pelmora ups.status"), "VAR pelmora ups.status \"OL\"");
    }
    // Its answer never goes out: the connection is dropped at the write deadline.
    EXPECT_TRUE(flood.dropped());
    // The remaining client is still served after the other connection has been dropped.
    EXPECT_EQ(other.one("GET VAR pelmora battery.charge"), "VAR pelmora battery.charge \"100\"");
}

}  // namespace
}  // namespace pelhost
