// The HTTP server in-process, fed through LiveState as the poll loop feeds it: what each
// endpoint answers, and what it refuses.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host/web/host_check.h"
#include "host/web/http_assets.h"
#include "host/web/http_request.h"
#include "host/web/http_server.h"
#include "tests/host/web/http_client.h"
#include "tests/host/web/live_cycle.h"

namespace pelhost {
namespace {

using namespace std::chrono_literals;

TEST(ListenAddress, LoopbackUnlessAnotherAddressIsNamed) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
        bool loopback;
    };
    // clang-format off
    const Case cases[] = {
        {"127.0.0.1:8080", true,  "127.0.0.1", 8080, true},
        {"8080",           true,  "127.0.0.1", 8080, true},
        {":9100",          true,  "127.0.0.1", 9100, true},
        {"[::1]:8080",     true,  "::1",       8080, true},
        {"localhost:0",    true,  "localhost", 0,    true},
        {"127.1.2.3:80",   true,  "127.1.2.3", 80,   true},
        {"0.0.0.0:8080",   true,  "0.0.0.0",   8080, false},
        {"[::]:8080",      true,  "::",        8080, false},
        {"192.0.2.7:8080", true,  "192.0.2.7", 8080, false},
        {"127.example:80", true,  "127.example", 80, false},
        {"::1:8080",       false, "", 0, false},
        {"[::1]8080",      false, "", 0, false},
        {"host:",          false, "", 0, false},
        {"host:65536",     false, "", 0, false},
        {"host:-1",        false, "", 0, false},
        {"host:80x",       false, "", 0, false},
        {"",               false, "", 0, false},
        {"*:8080",         false, "", 0, false},
        {"[::ffff:127.0.0.1]:80", true, "::ffff:127.0.0.1", 80, true},
        {"[::1%lo]:8080",  true,  "::1%lo",    8080, true},
        {"[::ffff:192.0.2.7]:80", true, "::ffff:192.0.2.7", 80, false},
        {"[fe80::1%lo]:80", true, "fe80::1%lo", 80,  false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A fresh address and error for each row keep a result from an earlier row from satisfying
        // a later one.
        ListenAddress address;
        std::string error;
        ASSERT_EQ(parse_listen_address(c.text, address, error), c.ok) << c.text << ": " << error;
        if (!c.ok) {
            // A refusal has to come with a reason.
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.loopback, c.loopback) << c.text;
    }
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server_.start(error)) << error;
        const std::string url = server_.url();
        ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
        port_ = std::stoi(url.substr(17));
    }

    std::optional<test::HttpAnswer> get(const std::string& path,
                                        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return test::http_get(port_, path, headers);
    }

    // Waits until the page's view shows cycle `serial` of `unit`; the wait bounds a hang only.
    Json::Value view_at(int unit, std::uint64_t serial) {
        Json::Value view;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto res = get("/api/view?unit=" + std::to_string(unit));
            // The serial must match exactly. A test that has already completed a later cycle of
            // the unit would wait here until the deadline, so ask for the latest one.
            if (res && res->status == 200 && parse(res->body, view) && view["serial"].asUInt64() == serial) return view;
            std::this_thread::sleep_for(10ms);
        }
        // The failure is recorded without ending the test, and the last view parsed is returned,
        // or a null value if none was.
        ADD_FAILURE() << "the view never reached cycle " << serial;
        return view;
    }

    // It reports failure by its result and records none, so view_at() can call it again and again
    // while the view is not there yet.
    static bool parse(const std::string& text, Json::Value& value) {
        Json::CharReaderBuilder builder;
        std::string error;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        return reader->parse(text.data(), text.data() + text.size(), &value, &error);
    }

    // The cycle is dated with the real clocks because the server measures its age against them; a
    // fixed date would make the unit look stale. The counters are the same at each call, which is
    // where the sent count of 10 in the status comes from.
    void cycle(int unit, const std::string& document) {
        LinkCounters counters;
        counters.sent = 10;
        counters.answered = 10;
        counters.cycles = 1;
        test::complete_cycle(live_, unit, document, counters, std::chrono::steady_clock::now(),
                             std::chrono::system_clock::now());
    }

    // The server is built on live_ and so must be declared after it: members are destroyed in
    // reverse order, and the server has to go first.
    LiveState live_;
    // Port 0 lets the system choose a free port, so tests can run side by side, and SetUp() reads
    // the chosen one from url(). With std::nullopt there is no history, which the status and
    // /api/history are checked for. The last three strings reappear as labels in /metrics.
    HttpServer server_{live_, HttpConfig{"127.0.0.1:0", std::nullopt, {}, {"0.2.0", "pelmora.so", "/dev/ttyUSB0"}}};
    int port_ = 0;
};

constexpr const char* kDocument =
    R"({"AlertArray":{"整机告警位-过载":true},"整机数据-输出A相电流":18.200000762939453,"整机告警位-过载":"告警"})";

TEST_F(ServerTest, ServesThePageWithARestrictivePolicy) {
    const auto page = get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("Content-Type"), "text/html; charset=utf-8");
    const std::string policy = page->header("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    // This one search rules out both 'unsafe-inline' and 'unsafe-eval'. The page therefore has to
    // load its script by src, as checked below, because an inline one would not run.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    EXPECT_EQ(page->header("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(page->body.find("<script src=\"/page.js\""), std::string::npos);
    for (const char* asset : {"/page.js", "/page.css", "/uPlot.min.js", "/uPlot.min.css"}) {
        const auto res = get(asset);
        ASSERT_TRUE(res) << asset;
        EXPECT_EQ(res->status, 200) << asset;
        // The size bound catches an asset that is served with status 200 but is empty or cut
        // short.
        EXPECT_GT(res->body.size(), 1000u) << asset;
    }
    // The page names nothing outside this server.
    EXPECT_EQ(page->body.find("http"), std::string::npos);
}

TEST_F(ServerTest, AnswersNothingButReadsFromThisMachinesNames) {
    cycle(1, kDocument);
    // The port is the server's own, so the foreign name alone is the reason for the refusal.
    const std::vector<std::pair<std::string, std::string>> foreign = {
        {"Host", "ups.example.com:" + std::to_string(port_)}};
    const auto refused = get("/api/document", foreign);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    // The 403 must not carry any of the document's text.
    EXPECT_EQ(refused->body.find("告警"), std::string::npos);
    const auto named = get("/api/document", {{"Host", "localhost:" + std::to_string(port_)}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200);

    // Four methods and paths get the same 405, and the Allow header has to name the methods that
    // do work.
    for (const auto& res :
         {test::http_request(port_, "POST", "/api/document", {}, "x"),
          test::http_request(port_, "PUT", "/metrics", {}, "x"), test::http_request(port_, "DELETE", "/api/status"),
          test::http_request(port_, "POST", "/api/write", {}, "{}")}) {
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 405);
        EXPECT_EQ(res->header("Allow"), "GET, HEAD");
    }
}

// The order of the steps matters: an unknown unit gives 404, a unit that is polled but has no
// cycle gives 503, and only then does the first cycle bring 200. No step can be repeated once the
// next has been taken.
TEST_F(ServerTest, DocumentStatusAndViewFollowTheCycles) {
    const auto before = get("/api/document");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 404) << "no unit polled yet";
    // Reporting counters is enough to make unit 1 known, without giving it a document.
    live_.counters_changed(1, {});
    EXPECT_EQ(get("/api/document")->status, 503) << "polled, no cycle yet";

    cycle(1, kDocument);
    const auto document = get("/api/document");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 200);
    EXPECT_EQ(document->body, kDocument) << "the 801 text as it came";
    // Unit 9 is a number that is not polled and 1x is not a number at all. Both give 404, so 1x is
    // not read as unit 1.
    EXPECT_EQ(get("/api/document?unit=9")->status, 404);
    EXPECT_EQ(get("/api/document?unit=1x")->status, 404);

    Json::Value status;
    ASSERT_TRUE(parse(get("/api/status")->body, status));
    EXPECT_FALSE(status["stale"].asBool());
    EXPECT_FALSE(status["history"].asBool());
    EXPECT_EQ(status["stale_after_s"].asInt(), 60);
    ASSERT_EQ(status["units"].size(), 1u);
    EXPECT_EQ(status["units"][0]["unit"].asInt(), 1);
    EXPECT_EQ(status["units"][0]["sent"].asInt(), 10);
    // cycle() stamped the unit a moment ago, so its age lies below the 60 seconds after which it
    // would be stale.
    EXPECT_LT(status["units"][0]["last_cycle_age_s"].asDouble(), 60.0);
    EXPECT_EQ(status["units"][0]["link"].asString(), "link ok");

    // The digest can lag behind the cycle. This wait has to come before the checks of the signal
    // lines in /metrics and of the series, which would otherwise race with it.
    const Json::Value view = view_at(1, 1);
    ASSERT_EQ(view["alarms"].size(), 1u);
    EXPECT_EQ(view["alarms"][0]["name"].asString(), "整机告警位-过载");

    const auto metrics = get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // The newline in front ties the match to the start of a line, and the one at the end makes
    // sure the value is 1 and nothing longer.
    EXPECT_NE(metrics->body.find("\npelmora_build_info{version=\"0.2.0\",plugin=\"pelmora.so\"} 1\n"),
              std::string::npos);
    EXPECT_NE(metrics->body.find("\npelmora_device_info{unit=\"1\",port=\"/dev/ttyUSB0\"} 1\n"), std::string::npos);
    EXPECT_NE(metrics->body.find("pelmora_current_amperes{unit=\"1\",signal=\"整机数据-输出A相电流\",name=\"output.l1."
                                 "current\",phase=\"L1\",side=\"output\"} 18.2\n"),
              std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("pelmora_alarm{unit=\"1\",signal=\"整机告警位-过载\",name=\"alarm.overload\"} 1\n"),
              std::string::npos);

    Json::Value series;
    ASSERT_TRUE(parse(get("/api/series?signal=整机数据-输出A相电流")->body, series));
    ASSERT_EQ(series["t"].size(), 1u);
    // The comparison with the double 18.2 is exact. A float widened to double would give
    // 18.200000762939453 and fail, so the number has to be written in its short decimal form.
    EXPECT_EQ(series["values"]["整机数据-输出A相电流"][0].asDouble(), 18.2);
    EXPECT_EQ(get("/api/series")->status, 400) << "no signal named";
    const auto unknown = get("/api/series?signal=%E6%97%A0");  // 无: no signal has that name
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_NE(unknown->body.find("无"), std::string::npos) << unknown->body;
    // The bytes FF and FE occur in no UTF-8 text, so the request itself is at fault and gets 400,
    // where a well-formed but unknown name gets 404.
    const auto broken = get("/api/series?signal=%FF%FE");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 400);
    EXPECT_EQ(broken->body, R"({"error":"a signal name is not UTF-8 text"})") << "the name is not echoed";
    // A unit that is no number is echoed when it is text, and never when it is not UTF-8.
    for (const auto& [unit, body] : std::vector<std::pair<std::string, std::string>>{
             {"%E5%85%AD", R"({"error":"no unit \"六\" is polled here"})"},
             {"%FF%FE", R"({"error":"the unit asked for is not UTF-8 text"})"},
             {"1%C0%80", R"({"error":"the unit asked for is not UTF-8 text"})"}}) {
        const auto res = get("/api/document?unit=" + unit);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->body, body) << unit;
    }
    // The signal is unknown too, which alone would give 404. The 400 shows that the time is judged
    // first, and that a day the calendar lacks is refused rather than carried over into March.
    EXPECT_EQ(get("/api/series?signal=%E6%97%A0&since=2026-02-31T00:00:00Z")->status, 400);
    EXPECT_EQ(get("/api/series?signal=a&since=yesterday")->status, 400);
    EXPECT_EQ(get("/api/history?signal=a")->status, 404) << "no --history";
}

TEST_F(ServerTest, ShowsEachUnitApart) {
    cycle(2, R"({"AlertArray":{},"整机数据-输出A相电流":1.5})");
    cycle(5, kDocument);
    // Serials count per unit: two cycles have completed in all, yet each unit's view stands at
    // serial 1.
    EXPECT_EQ(view_at(2, 1)["alarms"].size(), 0u);
    EXPECT_EQ(view_at(5, 1)["alarms"].size(), 1u);
    EXPECT_EQ(get("/api/document?unit=5")->body, kDocument);
    const auto metrics = get("/metrics")->body;
    EXPECT_NE(metrics.find("pelmora_current_amperes{unit=\"2\",signal=\"整机数据-输出A相电流\",name=\"output.l1."
                           "current\",phase=\"L1\",side=\"output\"} 1.5\n"),
              std::string::npos);
    EXPECT_NE(metrics.find("pelmora_cycles_total{unit=\"5\"} 1\n"), std::string::npos);
}

TEST(Server, RefusesAnAddressItCannotHave) {
    LiveState live;
    HttpServer first(live, HttpConfig{"127.0.0.1:0", std::nullopt, {}});
    std::string error;
    ASSERT_TRUE(first.start(error)) << error;
    const std::string taken = first.url().substr(7, first.url().size() - 8);  // 127.0.0.1:PORT
    HttpServer second(live, HttpConfig{taken, std::nullopt, {}});
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(error.find(taken), std::string::npos) << error;
    // An IPv6 address needs brackets before a port. The constructor accepts the bad text, and the
    // refusal comes from start().
    HttpServer bad(live, HttpConfig{"::1:80", std::nullopt, {}});
    EXPECT_FALSE(bad.start(error));
}

TEST(Server, BoundBeyondLoopbackItWarnsAndStillChecksTheHost) {
    LiveState live;
    HttpServer server(live, HttpConfig{"0.0.0.0:0", std::nullopt, {"ups-room.example"}});
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    EXPECT_NE(server.warning().find("--serve 0.0.0.0:0 can be reached from other machines"), std::string::npos)
        << server.warning();
    EXPECT_NE(server.warning().find("ups-room.example"), std::string::npos) << server.warning();
    ASSERT_EQ(server.url().rfind("http://127.0.0.1:", 0), 0u) << "a URL one can open, not 0.0.0.0";
    const int port = std::stoi(server.url().substr(17));
    const std::string suffix = ":" + std::to_string(port);
    for (const auto& [host, status] : std::vector<std::pair<std::string, unsigned>>{
             {"ups-room.example" + suffix, 200}, {"127.0.0.1" + suffix, 200}, {"evil.example" + suffix, 403}}) {
        const auto res = test::http_get(port, "/api/status", {{"Host", host}});
        ASSERT_TRUE(res) << host;
        EXPECT_EQ(res->status, status) << host;
    }

    // A wildcard would switch the host check off altogether, so start() refuses it even on a
    // loopback address, and the error names the option to correct.
    HttpServer wildcard(live, HttpConfig{"127.0.0.1:0", std::nullopt, {"*"}});
    EXPECT_FALSE(wildcard.start(error));
    EXPECT_NE(error.find("--allow-host"), std::string::npos) << error;
    HttpServer loopback(live, HttpConfig{"127.0.0.1:0", std::nullopt, {}});
    ASSERT_TRUE(loopback.start(error)) << error;
    EXPECT_EQ(loopback.warning(), "");
}

TEST(Server, LoopbackWithAZoneOrMappedIntoIPv6IsLoopback) {
    char name[256] = {};
    // The array is zeroed and its last byte is withheld from the call, so the name is terminated
    // even if it had to be cut.
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    for (const char* listen : {"[::1%lo]:0", "[::ffff:127.0.0.1]:0"}) {
        LiveState live;
        HttpServer server(live, HttpConfig{listen, std::nullopt, {}});
        std::string error;
        ASSERT_TRUE(server.start(error)) << listen << ": " << error;
        EXPECT_EQ(server.warning(), "") << listen;
        if (std::string(listen).find("ffff") == std::string::npos) continue;  // the test client speaks IPv4
        // The host part may contain colons of its own here, so the port is taken after the last
        // colon and not at a fixed index.
        const int port = std::stoi(server.url().substr(server.url().rfind(':') + 1));
        const std::string suffix = ":" + std::to_string(port);
        // Reached on loopback, it answers to loopback's names only, not to this machine's.
        for (const auto& [host, status] : std::vector<std::pair<std::string, unsigned>>{
                 {"localhost" + suffix, 200}, {std::string(name) + suffix, 403}}) {
            const auto res = test::http_get(port, "/api/status", {{"Host", host}});
            ASSERT_TRUE(res) << listen << " " << host;
            EXPECT_EQ(res->status, status) << listen << " " << host;
        }
    }
}

TEST(HostCheck, ThisMachinesNamesWithTheServersPortOrBareOnPort80) {
    struct Case {
        int port;
        const char* host;
        bool allowed;
    };
    // clang-format off
    const Case cases[] = {
        {8080, "127.0.0.1:8080",   true},
        {8080, "LOCALHOST:8080",   true},
        {8080, "localhost.:8080",  true},   // the same name, fully qualified
        {8080, "[::1]:8080",       true},
        {8080, "localhost",        false},  // a bare name means port 80
        {8080, "127.0.0.1:80",     false},
        {8080, "127.0.0.1:",       false},
        {8080, "127.0.0.1:8080x",  false},
        {8080, "[::1]",            false},
        {8080, "[::1:8080",        false},
        {8080, "evil.example:8080", false},
        {8080, "localhost.evil.example:8080", false},
        {8080, "",                 false},
        {80,   "localhost",        true},   // what a browser sends for http://localhost/
        {80,   "127.0.0.1",        true},
        {80,   "[::1]",            true},
        {80,   "localhost:80",     true},
        {80,   "localhost:8080",   false},
        {80,   "evil.example",     false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The name must match as a whole: localhost.evil.example begins with an accepted name and
        // is still refused. The port must match as a whole too, so 8080x does not pass for 8080.
        // Letter case and one closing dot make no difference.
        const HostCheck check(loopback_names(), c.port);
        EXPECT_EQ(check.allows(c.host), c.allowed) << c.host << " on port " << c.port;
    }
}

TEST(HostCheck, AllowHostTakesOneNameOrAddress) {
    for (const char* fine : {"ups-room.example", "nas", "192.0.2.7", "[2001:db8::7]", "LAPTOP.local"})
        EXPECT_EQ(allow_host_problem(fine), "") << fine;
    // An empty result means the entry is fine, anything else is the reason against it. An entry is
    // a bare host, so ups:8080 fails for its port, and an IPv6 address has to be valid and inside
    // closed brackets.
    for (const char* bad : {"", "*", "*.example", "ups:8080", "[2001:db8::7", "[nonsense]", "a b", "a/b"})
        EXPECT_NE(allow_host_problem(bad), "") << bad;
    // This machine's names include loopback, however the machine is set up.
    const auto own = own_names();
    // Only the presence of loopback is checked, because the other names depend on the machine the
    // test runs on.
    EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1"), own.end());
}

TEST(RequestTarget, PathAndDecodedQuery) {
    HttpRequest request;
    // The + becomes a space and the three escaped bytes stay as they are, the repeated signal
    // keeps both values in order, and the empty piece between the two & is skipped. A key with an
    // empty value counts as present, which is why has() is needed beside value().
    ASSERT_TRUE(parse_target("/api/series?signal=%E7%94%B5+A&signal=b&since=1&&empty=", request));
    EXPECT_EQ(request.path, "/api/series");
    EXPECT_EQ(request.values("signal"), (std::vector<std::string>{"\xE7\x94\xB5 A", "b"}));
    EXPECT_EQ(request.value("since"), "1");
    EXPECT_TRUE(request.has("empty"));
    EXPECT_FALSE(request.has("until"));
    // The same request object is used again, so parsing has to clear the query left from the line
    // above.
    ASSERT_TRUE(parse_target("/", request));
    EXPECT_TRUE(request.query.empty());
    // Refused are targets that do not start with a slash, the absolute form among them, and
    // escapes that are cut short or not hexadecimal.
    for (const char* bad : {"", "*", "http://127.0.0.1/", "api", "/a?x=%4", "/a?x=%G1", "/a?x=%"})
        EXPECT_FALSE(parse_target(bad, request)) << bad;
}

// The server with small bounds, so a test reaches them quickly.
class Limits : public ::testing::Test {
protected:
    // The tests below are built around these numbers: twelve idle clients overfill 6 connections,
    // five stuck ones leave one free, and a head sent over several seconds overruns 500 ms.
    // Changing a bound means checking those tests again.
    static HttpLimits small() {
        HttpLimits limits;
        limits.connections = 6;
        limits.head_time = 500ms;
        limits.write_time = 500ms;
        limits.linger_time = 5s;
        return limits;
    }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server_.start(error)) << error;
        port_ = std::stoi(server_.url().substr(17));
    }

    // Each call opens a connection of its own, so it shows that the server has a slot free for a
    // newcomer and is still working. A refused connection counts as false.
    bool answers() {
        const auto res = test::http_get(port_, "/api/status");
        return res && res->status == 200;
    }

    LiveState live_;
    HttpServer server_{live_, HttpConfig{"127.0.0.1:0", std::nullopt, {}}, small()};
    int port_ = 0;
};

// An unknown path throws, which fails the test with the name in the message. Returning a reference
// leaves no way to say "not found", and a wrong path must not pass as an asset of size 0.
const WebAsset& asset(const std::string& path) {
    for (std::size_t i = 0; i < kWebAssetCount; ++i)
        if (kWebAssets[i].path == path) return kWebAssets[i];
    throw std::runtime_error("no asset " + path);
}

TEST_F(Limits, RangesAreIgnoredSoNoAnswerOutgrowsItsResource) {
    // This makes 801 ranges, each asking for the whole file. If they were honoured, the answer
    // could grow to 801 times the file; instead it must be a plain 200 of exactly the file's size.
    std::string ranges = "bytes=0-";
    for (int i = 0; i < 800; ++i) ranges += ",0-";
    const auto res = test::http_get(port_, "/uPlot.min.js", {{"Range", ranges}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), asset("/uPlot.min.js").size);
    EXPECT_EQ(res->header("Content-Range"), "");
}

TEST_F(Limits, HeadersBeyondTheBoundGet431AndTheClientReadsIt) {
    test::RawClient client(port_);
    ASSERT_TRUE(client.connected());
    // 300,000 header lines, all sent before the client reads, as a naive client would.
    client.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n");
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "X-Line: 1\r\n";
    // Each round sends 1000 lines of 11 bytes, about 3.3 MB in all. A send that fails ends the
    // loop without failing the test, because the server may have closed by then.
    for (int i = 0; i < 300; ++i)
        if (!client.send(lines)) break;
    // The client reads only now, long after the server made up its mind. Closing a TCP socket that
    // still has unread input can reset the connection and destroy the answer, so the server has to
    // take in what is still arriving for the 431 to be received.
    const std::string answer = client.read_to_end();
    EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer.substr(0, 200);
    EXPECT_TRUE(answers());
}

TEST_F(Limits, AMissingEmptyOrDoubledHostIsABadRequest) {
    // The line carries its own line ending, so it can be doubled by writing it twice, and one more
    // CRLF ends the head.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    struct Case {
        std::string head;
        const char* status;
    };
    // A second Host line gives 400 even where the first is right, while a single foreign name
    // gives 403. The row that announces 5000 bytes never sends them, so the answer has to come
    // from the head alone. The two rows that get 200 use HTTP/1.0 and Connection: close, so the
    // connection ends after the answer and can be read to its end.
    const Case cases[] = {
        {"GET /api/status HTTP/1.1\r\n\r\n", "400"},
        {"GET /api/status HTTP/1.1\r\nHost:\r\n\r\n", "400"},
        {"GET /api/status HTTP/1.1\r\n" + host + host + "\r\n", "400"},
        {"GET /api/status HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", "400"},
        {"GET /api/status HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) + "\r\n\r\n", "403"},
        {"GET /api/status HTTP/1.0\r\n\r\n", "200"},  // HTTP/1.0 had no Host yet
        {"GET /api/status HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "200"},
        {"GET http://127.0.0.1/api/status HTTP/1.1\r\n" + host + "\r\n", "400"},
        {"GET /api/status?x=%ZZ HTTP/1.1\r\n" + host + "\r\n", "400"},
        {"BREW /api/status HTTP/1.1\r\n" + host + "\r\n", "405"},
        {"GET /api/status HTTP/1.1\r\n" + host + "Content-Length: 5000\r\n\r\n", "400"},
        {"NONSENSE\r\n\r\n", "400"},
    };
    for (const auto& c : cases) {
        test::RawClient client(port_);
        ASSERT_TRUE(client.send(c.head));
        const std::string answer = client.read_to_end();
        // The status line is compared up to the space after the code: 9 characters of "HTTP/1.1 ",
        // 3 digits and the space make 13. The answer to an HTTP/1.0 request starts with HTTP/1.1
        // as well.
        EXPECT_EQ(answer.substr(0, 13), std::string("HTTP/1.1 ") + c.status + " ") << c.head;
    }
}

TEST_F(Limits, ABodyOrATransferCodingIsRefusedAndTheConnectionClosed) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    // What follows the head is never read as another request: each gets one answer, and the
    // connection ends with it.
    const std::string smuggled = "GET /metrics HTTP/1.1\r\n" + host + "\r\n";
    struct Case {
        std::string request;
        const char* status;
    };
    // Chunked on its own is a known coding that announces a body, so it gets 400, with or without
    // a Content-Length beside it. Any other coding in these rows gets 501, even gzip followed by
    // chunked, or one with a Content-Length of 0. The HTTP/1.0 row asks for keep-alive and is
    // closed all the same.
    const Case cases[] = {
        {"GET /api/status HTTP/1.1\r\n" + host + "Content-Length: 45\r\n\r\n" + smuggled, "400"},
        {"GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, "400"},
        {"GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" +
             "0\r\n\r\n" + smuggled,
         "400"},
        {"GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + smuggled, "501"},
        {"GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\n\r\n" + smuggled, "501"},
        {"GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: x-smuggle\r\nContent-Length: 0\r\n\r\n" + smuggled,
         "501"},
        {"GET /api/status HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
         "400"},
    };
    for (const auto& c : cases) {
        test::RawClient client(port_);
        ASSERT_TRUE(client.send(c.request));
        const std::string answer = client.read_to_end();
        EXPECT_EQ(answer.substr(0, 13), std::string("HTTP/1.1 ") + c.status + " ") << c.request;
        // The search starts at index 1 to skip the status line at index 0, so any match would be
        // an answer to the request hidden behind the head.
        EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << "a second answer: " << c.request;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.request;
    }
    // An empty body announced is no body.
    test::RawClient client(port_);
    ASSERT_TRUE(client.send("GET /api/status HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"));
    // This connection stays open after its answer, so a single answer is read and not everything
    // up to the close.
    const auto res = client.read_answer();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(Limits, HeadAnswersTheLengthAndNoBodyAndKeepAliveServesOnOneConnection) {
    const auto head = test::http_request(port_, "HEAD", "/page.js");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // The length must be that of the body a GET would bring, although none is sent.
    EXPECT_EQ(head->header("Content-Length"), std::to_string(asset("/page.js").size));
    EXPECT_EQ(head->body, "");

    test::RawClient client(port_);
    const std::string request = "GET /page.css HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n";
    // Both requests go out in one send, so the second may already be in the server's buffer while
    // the first is answered. It has to be kept and served next; a server that dropped it would
    // leave the second read without an answer.
    ASSERT_TRUE(client.send(request + request));  // pipelined
    for (int i = 0; i < 2; ++i) {
        const auto res = client.read_answer();
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body.size(), asset("/page.css").size);
    }
}

TEST_F(Limits, ATricklingHeadLosesItsConnectionAtTheDeadline) {
    test::RawClient client(port_);
    // Never idle for long, but never done: only a deadline for the whole head ends it.
    const std::string head = "GET /api/status HTTP/1.1\r\nX-Slow: " + std::string(400, 'x') + "\r\n\r\n";
    // The head is 438 bytes long. At one byte every 20 ms it takes more than 8 seconds, far beyond
    // the 500 ms allowed for a head.
    std::size_t sent = 0;
    while (sent < head.size() && client.send(head.substr(sent, 1))) {
        ++sent;
        std::this_thread::sleep_for(20ms);
    }
    // A send can still succeed just after the server has closed, so the exact count is left open.
    // What matters is that sending failed before the end.
    EXPECT_LT(sent, head.size()) << "the whole head went out: the server waited for it";
    EXPECT_TRUE(client.closed_by_server());
}

TEST_F(Limits, ConnectionsThatNeverSendMakeRoomForANewClient) {
    // Connections that send nothing fill every slot; each new one pushes the one idle longest out.
    std::vector<std::unique_ptr<test::RawClient>> idle;
    // Twelve connections meet 6 slots, so the seventh already pushes out the first. The vector
    // keeps the client ends open, which means that a connection found closed was closed by the
    // server.
    for (int i = 0; i < 12; ++i) {
        idle.push_back(std::make_unique<test::RawClient>(port_));
        ASSERT_TRUE(idle.back()->connected());
    }
    EXPECT_TRUE(answers());
    EXPECT_TRUE(idle.front()->closed_by_server()) << "the connection idle longest made room";
}

TEST(LimitsAtTheCap, ANewcomerIsRefusedWhileEverySlotHoldsABegunRequest) {
    // These limits are set apart from the fixture's because 500 ms for a head could run out before
    // the newcomer has been tried, and it would then find a free slot.
    HttpLimits limits;
    limits.connections = 6;
    limits.head_time = 3s;  // the begun requests outlive the newcomer's try
    LiveState live;
    HttpServer server{live, HttpConfig{"127.0.0.1:0", std::nullopt, {}}, limits};
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const int port = std::stoi(server.url().substr(17));

    std::vector<std::unique_ptr<test::RawClient>> begun;
    // Six connections fill the cap exactly. The three bytes sent on each are what sets them apart
    // from idle connections, which would be pushed out for the newcomer.
    for (int i = 0; i < 6; ++i) {
        begun.push_back(std::make_unique<test::RawClient>(port));
        ASSERT_TRUE(begun.back()->connected());
        ASSERT_TRUE(begun.back()->send("GET"));  // begun, never finished
    }
    const auto refused = test::http_get(port, "/api/status");
    EXPECT_FALSE(refused) << "no request being read is cut for a newcomer: got " << (refused ? refused->status : 0);
    // Their head deadline ends them, and the slots are free again.
    EXPECT_TRUE(begun.front()->closed_by_server());
    // The first connection began first and so reaches its deadline first. Waiting for its close
    // means at least one slot is free, which is all this request needs.
    const auto served = test::http_get(port, "/api/status");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
}

TEST_F(Limits, ClientsThatNeverReadHoldNoThread) {
    // Each asks for the chart library again and again and reads nothing: its answers fill the
    // socket's buffers and the server's write waits, on this client alone.
    std::vector<std::unique_ptr<test::RawClient>> stuck;
    // The requests are small and are sent in one go, while each asks for the whole library. The 40
    // answers are meant to be more than the buffers between the two sides can hold.
    std::string requests;
    for (int i = 0; i < 40; ++i)
        requests += "GET /uPlot.min.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    // Five stuck clients leave one of the 6 slots for answers(). With six of them, the test would
    // measure the connection cap and not the blocked writes.
    for (int i = 0; i < 5; ++i) {
        stuck.push_back(std::make_unique<test::RawClient>(port_));
        ASSERT_TRUE(stuck.back()->send(requests));
    }
    std::this_thread::sleep_for(100ms);  // their answers are on their way: the writes block
    // Only 100 ms have passed of the 500 ms a write may take, so the stuck clients have not been
    // dropped by their deadline yet. An answer now means that their waiting writes do not hold up
    // other connections.
    EXPECT_TRUE(answers());
    EXPECT_TRUE(answers());
}

}  // namespace
}  // namespace pelhost
