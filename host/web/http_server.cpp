#include "host/web/http_server.h"

#include <fcntl.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <list>
#include <thread>

#include "host/base/thread_priority.h"
#include "host/web/host_check.h"
#include "host/web/http_live_view.h"

namespace pelhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSecurityHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

bool is_ipv4_loopback(const std::string& host) {
    return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// The head of an answer: status line, the headers every answer carries, the reply's own.
std::string answer_head(const HttpReply& reply, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + ' ';
    const auto reason = http::obsolete_reason(static_cast<http::status>(reply.status));
    head.append(reason.data(), reason.size());
    head += "\r\nContent-Type: ";
    head += reply.content_type;
    head += "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += kSecurityHeaders;
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

}  // namespace

bool parse_listen_address(const std::string& text, ListenAddress& address, std::string& error) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "needs [IPv6]:PORT, got \"" + text + "\"";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon == std::string::npos) {
        port = text;
    } else {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) {
            error = "takes an IPv6 address in brackets, [::1]:8080, got \"" + text + "\"";
            return false;
        }
    }
    if (host == "*") {
        error = "takes an address, not \"*\": 0.0.0.0:PORT or [::]:PORT for every interface, got \"" + text + "\"";
        return false;
    }
    int number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) {
        error = "needs ADDR:PORT with a port from 0 to 65535, got \"" + text + "\"";
        return false;
    }
    if (host.empty()) host = "127.0.0.1";  // never more than this machine unless asked
    address.host = host;
    address.port = number;
    address.loopback = is_ipv4_loopback(host) || host == "::1" || host == "localhost";
    return true;
}

// ---- the network side: one thread, every connection a small state machine ------------------

struct HttpServer::Engine {
    class Session;

    Engine(const HttpRoutes& served, const HttpLimits& bounds) : routes(served), limits(bounds) {}
    ~Engine() {
        io.stop();
        if (thread.joinable()) thread.join();
        pool.stop();
        pool.join();
    }

    void accept();
    // At the cap, the connection that matters least goes: one lingering after a refusal, else
    // the idle one that has never sent a whole request, else the keep-alive idle longest. False
    // when every connection is reading a request or taking an answer: none may be cut.
    bool make_room();

    const HttpRoutes& routes;
    const HttpLimits& limits;
    HostCheck hosts;
    std::list<Session*> sessions;  // touched on the network thread only
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};
    asio::thread_pool pool{1};  // slow routes, off the network thread
    std::thread thread;
};

class HttpServer::Engine::Session : public std::enable_shared_from_this<Session> {
public:
    enum class State { reading, handling, writing, lingering };

    Session(Engine& engine, tcp::socket socket)
        : engine_(engine), stream_(std::move(socket)), buffer_(engine.limits.head_bytes + engine.limits.body_bytes) {
        slot_ = engine_.sessions.insert(engine_.sessions.end(), this);
    }
    ~Session() { leave(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start() { read(); }

    State state() const { return state_; }
    Clock::time_point since() const { return since_; }
    // Whole requests read on this connection so far.
    unsigned exchanges() const { return served_; }

    // Reading, with a request begun: bytes of it parsed, buffered, or waiting in the socket
    // (the read that takes them may not have run yet).
    bool request_begun() {
        if (state_ != State::reading) return false;
        if ((parser_ && parser_->got_some()) || buffer_.size() > 0) return true;
        beast::error_code ec;
        return stream_.socket().available(ec) > 0 && !ec;
    }

    // Made room for another: closed at once; its pending work ends with an error.
    void drop() {
        leave();
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

private:
    void leave() {
        if (!listed_) return;
        engine_.sessions.erase(slot_);
        listed_ = false;
    }

    void enter(State state) {
        state_ = state;
        since_ = Clock::now();
    }

    void read() {
        enter(State::reading);
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(engine_.limits.head_bytes));
        parser_->body_limit(engine_.limits.body_bytes);
        // One deadline for the whole head (and the little body allowed), not per byte: a
        // client that trickles its request cannot keep the slot beyond it.
        stream_.expires_after(engine_.limits.head_time);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (!listed_) return;  // dropped to make room: the socket is closed
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return refuse(431,
                          "the request's head is larger than " + std::to_string(engine_.limits.head_bytes) + " bytes");
        if (ec == http::error::body_limit) return refuse(413, "nothing here takes a request body");
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::eof)
            return;  // gone or too slow: the stream is closed or closes with us
        if (ec) return refuse(400, "not an HTTP request: " + ec.message());

        const auto& req = parser_->get();
        // HTTP/1.1 asks for exactly one Host; HTTP/1.0 may leave it out.
        const std::size_t hosts = req.count(http::field::host);
        const auto host = req[http::field::host];
        if (hosts > 1 || (hosts == 1 && host.empty()) || (hosts == 0 && req.version() >= 11))
            return refuse(400, "a request needs one Host header with a name");
        if (hosts == 1 && !engine_.hosts.allows(std::string_view(host.data(), host.size())))
            return refuse(403, "this server answers to the names it is reached by only");
        const auto method = req.method_string();
        if (method != "GET" && method != "HEAD") {
            HttpReply reply = HttpReply::error(405, "read-only: GET and HEAD only");
            reply.headers.emplace_back("Allow", "GET, HEAD");
            return respond(std::move(reply), false);
        }
        HttpRequest request;
        request.method = std::string(method.data(), method.size());
        if (!parse_target(std::string_view(req.target().data(), req.target().size()), request))
            return refuse(400, "the request's target is not a path with a well-formed query");
        head_only_ = request.method == "HEAD";
        const bool keep_alive = req.keep_alive() && ++served_ < engine_.limits.requests_per_connection;

        if (!HttpRoutes::slow(request)) return respond(engine_.routes.answer(request), keep_alive);
        enter(State::handling);
        stream_.expires_never();
        asio::post(engine_.pool, [self = shared_from_this(), request = std::move(request), keep_alive]() mutable {
            HttpReply reply = self->engine_.routes.answer(request);
            asio::post(self->engine_.io, [self, reply = std::move(reply), keep_alive]() mutable {
                if (self->listed_) self->respond(std::move(reply), keep_alive);
            });
        });
    }

    // An answer that ends the connection: the client may still be sending.
    void refuse(unsigned status, const std::string& why) { respond(HttpReply::error(status, why), false); }

    void respond(HttpReply reply, bool keep_alive) {
        enter(State::writing);
        reply_ = std::move(reply);
        head_ = answer_head(reply_, keep_alive);
        const std::array<asio::const_buffer, 2> buffers = {
            asio::buffer(head_),
            head_only_ ? asio::const_buffer() : asio::buffer(reply_.body.data(), reply_.body.size())};
        stream_.expires_after(engine_.limits.write_time);
        asio::async_write(stream_, buffers, [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
            self->on_write(ec, keep_alive);
        });
    }

    void on_write(beast::error_code ec, bool keep_alive) {
        reply_ = HttpReply();
        head_.clear();
        head_.shrink_to_fit();
        head_only_ = false;
        if (ec || !listed_) return;
        if (keep_alive) return read();
        linger();
    }

    // Closing at once while the client still sends would reset the connection, and the
    // client could lose the answer: say we are done, and read what comes for a short while.
    void linger() {
        enter(State::lingering);
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(engine_.limits.linger_time);
        discard();
    }

    void discard() {
        stream_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec && self->listed_) self->discard();
        });
    }

    Engine& engine_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpReply reply_;
    std::string head_;
    std::array<char, 16384> sink_{};
    bool head_only_ = false;
    unsigned served_ = 0;
    State state_ = State::reading;
    Clock::time_point since_ = Clock::now();
    std::list<Session*>::iterator slot_;
    bool listed_ = true;
};

bool HttpServer::Engine::make_room() {
    while (sessions.size() >= limits.connections) {
        Session* victim = nullptr;
        int victim_rank = 0;
        for (Session* session : sessions) {
            // Lower rank goes first; within a rank, the one idle longest. Answers being worked
            // out or written and requests being read are never cut: an honest client that has
            // just sent a request, or is taking its answer, must not lose it to connections
            // that came after it and never send anything.
            int rank = 0;
            switch (session->state()) {
            case Session::State::lingering: rank = 0; break;
            case Session::State::reading:
                if (session->request_begun()) continue;
                // An idle keep-alive that has had answers (an open page, a scraper) outranks
                // one that never sent a whole request.
                rank = session->exchanges() == 0 ? 1 : 2;
                break;
            case Session::State::handling:
            case Session::State::writing: continue;
            }
            if (!victim || rank < victim_rank || (rank == victim_rank && session->since() < victim->since())) {
                victim = session;
                victim_rank = rank;
            }
        }
        if (!victim) return false;
        victim->drop();
    }
    return true;
}

void HttpServer::Engine::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, most likely: try again shortly instead of spinning.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](beast::error_code wait) {
                if (!wait) accept();
            });
            return;
        }
        close_on_exec(socket.native_handle());
        // Nothing may be closed for it: the newcomer is the one refused.
        if (make_room()) {
            std::make_shared<Session>(*this, std::move(socket))->start();
        } else {
            beast::error_code ignored;
            socket.close(ignored);
        }
        accept();
    });
}

// ---- the server ---------------------------------------------------------------------------

HttpServer::HttpServer(const LiveState& live, HttpConfig config, HttpLimits limits)
    : live_(live), config_(std::move(config)), limits_(limits), view_(std::make_unique<LiveView>(live)) {
    if (config_.history) history_ = std::make_unique<HistoryReader>(*config_.history);
    routes_ = std::make_unique<HttpRoutes>(live_, *view_, history_.get());
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(std::string& error) {
    ListenAddress address;
    if (!parse_listen_address(config_.listen, address, error)) return false;
    for (const auto& name : config_.allow_hosts) {
        if (const std::string problem = allow_host_problem(name); !problem.empty()) {
            error = "--allow-host " + problem;
            return false;
        }
    }

    auto engine = std::make_unique<Engine>(*routes_, limits_);
    beast::error_code ec;
    tcp::endpoint endpoint;
    const auto numeric = asio::ip::make_address(address.host, ec);
    if (!ec) {
        endpoint = tcp::endpoint(numeric, static_cast<unsigned short>(address.port));
    } else {
        tcp::resolver resolver(engine->io);
        const auto found = resolver.resolve(address.host, std::to_string(address.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, ec);
        if (ec || found.empty()) {
            error = "cannot listen on " + config_.listen + ": " + (ec ? ec.message() : "no address for the name");
            return false;
        }
        endpoint = found.begin()->endpoint();
    }
    tcp::acceptor& acceptor = engine->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) close_on_exec(acceptor.native_handle());
    // Only SO_REUSEADDR: a second host on the same port fails instead of sharing it.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + config_.listen + ": " + ec.message();
        return false;
    }
    const int port = acceptor.local_endpoint().port();
    const asio::ip::address bound = acceptor.local_endpoint().address();

    // Every interface: the page is reached at this machine's names; name loopback in the URL.
    std::string shown = address.host;
    if (bound.is_unspecified()) shown = bound.is_v6() ? "::1" : "127.0.0.1";
    const bool ipv6 = shown.find(':') != std::string::npos;
    url_ = "http://" + (ipv6 ? "[" + shown + "]" : shown) + ":" + std::to_string(port) + "/";

    std::vector<std::string> names = address.loopback ? loopback_names() : own_names();
    names.push_back(ipv6 ? "[" + address.host + "]" : address.host);
    names.insert(names.end(), config_.allow_hosts.begin(), config_.allow_hosts.end());
    engine->hosts = HostCheck(names, port);
    if (!address.loopback) {
        std::string list;
        for (const auto& name : engine->hosts.names()) list += (list.empty() ? "" : ", ") + name;
        warning_ = "--serve " + config_.listen +
                   " can be reached from other machines, and the page has no login: it answers requests for " + list +
                   " only (more with --allow-host NAME)";
    }

    view_->start();
    asio::post(engine->pool, [] { yield_to_polling(); });
    engine->accept();
    Engine* running = engine.get();
    engine->thread = std::thread([running] {
        yield_to_polling();
        running->io.run();
    });
    engine_ = std::move(engine);
    return true;
}

void HttpServer::stop() {
    engine_.reset();
    view_->stop();
}

}  // namespace pelhost
