// The HTTP server in-process, fed through LiveState as the poll loop feeds it: what each
// endpoint answers, and what it refuses.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>

#include <atomic>
#include <future>

#include "host/web/http_server.h"
#include "host/web/http_task_queue.h"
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
    };
    // clang-format on
    for (const auto& c : cases) {
        ListenAddress address;
        std::string error;
        ASSERT_EQ(parse_listen_address(c.text, address, error), c.ok) << c.text << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.loopback, c.loopback) << c.text;
    }
}

TEST(BoundedTaskQueue, ServesOverflowOnTheCallerAndRunsEveryTask) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    std::thread::id overflow_thread;
    {
        BoundedTaskQueue queue(1, 1);
        std::promise<void> busy;
        queue.enqueue([&] {
            busy.set_value();
            released.wait();
            ++ran;
        });
        busy.get_future().wait();       // the one worker is held
        queue.enqueue([&] { ++ran; });  // waits in the queue
        queue.enqueue([&] {             // no room: runs here and now
            overflow_thread = std::this_thread::get_id();
            ++ran;
        });
        EXPECT_EQ(overflow_thread, std::this_thread::get_id());
        EXPECT_EQ(queue.ran_inline(), 1u);
        release.set_value();
        queue.shutdown();  // the queued task still runs: it owns a socket to close
    }
    EXPECT_EQ(ran, 3);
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

    httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        return client.Get(path.c_str(), headers);
    }

    // Waits until the page's view shows cycle `serial` of `unit`; the wait bounds a hang only.
    Json::Value view_at(int unit, std::uint64_t serial) {
        Json::Value view;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto res = get("/api/view?unit=" + std::to_string(unit));
            if (res && res->status == 200 && parse(res->body, view) && view["serial"].asUInt64() == serial) return view;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the view never reached cycle " << serial;
        return view;
    }

    static bool parse(const std::string& text, Json::Value& value) {
        Json::CharReaderBuilder builder;
        std::string error;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        return reader->parse(text.data(), text.data() + text.size(), &value, &error);
    }

    void cycle(int unit, const std::string& document) {
        LinkCounters counters;
        counters.sent = 10;
        counters.answered = 10;
        counters.cycles = 1;
        test::complete_cycle(live_, unit, document, counters, std::chrono::steady_clock::now(),
                             std::chrono::system_clock::now());
    }

    LiveState live_;
    HttpServer server_{live_, HttpConfig{"127.0.0.1:0", std::nullopt}};
    int port_ = 0;
};

constexpr const char* kDocument =
    R"({"AlertArray":{"整机告警位-过载":true},"整机数据-输出A相电流":18.200000762939453,"整机告警位-过载":"告警"})";

TEST_F(ServerTest, ServesThePageWithARestrictivePolicy) {
    const auto page = get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string policy = page->get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(page->body.find("<script src=\"/page.js\""), std::string::npos);
    for (const char* asset : {"/page.js", "/page.css", "/uPlot.min.js", "/uPlot.min.css"}) {
        const auto res = get(asset);
        ASSERT_TRUE(res) << asset;
        EXPECT_EQ(res->status, 200) << asset;
        EXPECT_GT(res->body.size(), 1000u) << asset;
    }
    // The page names nothing outside this server.
    EXPECT_EQ(page->body.find("http"), std::string::npos);
}

TEST_F(ServerTest, AnswersNothingButReadsFromThisMachinesNames) {
    cycle(1, kDocument);
    const httplib::Headers foreign = {{"Host", "ups.example.com:" + std::to_string(port_)}};
    const auto refused = get("/api/document", foreign);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body.find("告警"), std::string::npos);
    const auto named = get("/api/document", {{"Host", "localhost:" + std::to_string(port_)}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200);

    httplib::Client client("127.0.0.1", port_);
    for (const auto& res : {client.Post("/api/document", "x", "text/plain"), client.Put("/metrics", "x", "text/plain"),
                            client.Delete("/api/status"), client.Post("/api/write", "{}", "application/json")}) {
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 405);
        EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD");
    }
}

TEST_F(ServerTest, DocumentStatusAndViewFollowTheCycles) {
    const auto before = get("/api/document");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 404) << "no unit polled yet";
    live_.counters_changed(1, {});
    EXPECT_EQ(get("/api/document")->status, 503) << "polled, no cycle yet";

    cycle(1, kDocument);
    const auto document = get("/api/document");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 200);
    EXPECT_EQ(document->body, kDocument) << "the 801 text as it came";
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
    EXPECT_LT(status["units"][0]["last_cycle_age_s"].asDouble(), 60.0);

    const Json::Value view = view_at(1, 1);
    ASSERT_EQ(view["alarms"].size(), 1u);
    EXPECT_EQ(view["alarms"][0]["name"].asString(), "整机告警位-过载");

    const auto metrics = get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(metrics->body.find("pelmora_current_amperes{address=\"1\",signal=\"整机数据-输出A相电流\"} 18.2\n"),
              std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("pelmora_alarm{address=\"1\",signal=\"整机告警位-过载\"} 1\n"), std::string::npos);

    Json::Value series;
    ASSERT_TRUE(parse(get("/api/series?signal=整机数据-输出A相电流")->body, series));
    ASSERT_EQ(series["t"].size(), 1u);
    EXPECT_EQ(series["values"]["整机数据-输出A相电流"][0].asDouble(), 18.2);
    EXPECT_EQ(get("/api/series")->status, 400) << "no signal named";
    EXPECT_EQ(get("/api/series?signal=a&since=yesterday")->status, 400);
    EXPECT_EQ(get("/api/history?signal=a")->status, 404) << "no --history";
}

TEST_F(ServerTest, ShowsEachUnitApart) {
    cycle(2, R"({"AlertArray":{},"整机数据-输出A相电流":1.5})");
    cycle(5, kDocument);
    EXPECT_EQ(view_at(2, 1)["alarms"].size(), 0u);
    EXPECT_EQ(view_at(5, 1)["alarms"].size(), 1u);
    EXPECT_EQ(get("/api/document?unit=5")->body, kDocument);
    const auto metrics = get("/metrics")->body;
    EXPECT_NE(metrics.find("pelmora_current_amperes{address=\"2\",signal=\"整机数据-输出A相电流\"} 1.5\n"),
              std::string::npos);
    EXPECT_NE(metrics.find("pelmora_cycles_total{address=\"5\"} 1\n"), std::string::npos);
}

TEST(Server, RefusesAnAddressItCannotHave) {
    LiveState live;
    HttpServer first(live, HttpConfig{"127.0.0.1:0", std::nullopt});
    std::string error;
    ASSERT_TRUE(first.start(error)) << error;
    const std::string taken = first.url().substr(7, first.url().size() - 8);  // 127.0.0.1:PORT
    HttpServer second(live, HttpConfig{taken, std::nullopt});
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(error.find(taken), std::string::npos) << error;
    HttpServer bad(live, HttpConfig{"::1:80", std::nullopt});
    EXPECT_FALSE(bad.start(error));
}

}  // namespace
}  // namespace pelhost
