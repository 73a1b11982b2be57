#include "host/web/http_server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <charconv>
#include <deque>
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

// Every coding a request's Transfer-Encoding headers name is "chunked" (any case).
template <class Fields>
bool only_chunked(const Fields& fields) {
    bool any = false;
    for (const auto& field : fields) {
        if (field.name() != http::field::transfer_encoding) continue;
        for (const auto coding : http::token_list(field.value())) {
            if (!beast::iequals(coding, "chunked")) return false;
            any = true;
        }
    }
    return any;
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
    address.loopback = loopback_address(host);
    return true;
}

// ---- the network side: one thread, every connection a small state machine ------------------

struct HttpServer::Engine {
    class Session;

    Engine(const HttpRoutes& served, const HttpLimits& bounds, QueuedRequestCounts& counts)
        : routes(served), limits(bounds), queued(counts) {}
    ~Engine() {
        io.stop();
        if (thread.joinable()) thread.join();
        pool.stop();
        pool.join();
        waiting.clear();
    }

    void accept();
    // At the cap, the connection that matters least goes: one lingering after a refusal, else
    // the idle one that has never sent a whole request, else the keep-alive idle longest. False
    // when every connection is reading a request or taking an answer: none may be cut.
    bool make_room();

    // The slow routes' work, one request at a time on `pool`, a few more waiting their turn.
    // False when as many wait as may: the request is to be refused.
    bool take_work(const std::shared_ptr<Session>& session);
    // A waiting request leaves the queue (its client hung up, or its time ran out); false when
    // it was not waiting (its work under way, or done).
    bool withdraw(const Session* session);
    void run_work(std::shared_ptr<Session> session);
    void work_done();

    const HttpRoutes& routes;
    const HttpLimits& limits;
    QueuedRequestCounts& queued;
    HostCheck hosts;
    std::list<Session*> sessions;  // touched on the network thread only
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};
    asio::thread_pool pool{1};  // slow routes, off the network thread
    bool working = false;       // a request's work is on `pool`
    std::deque<std::shared_ptr<Session>> waiting;
    std::thread thread;
};

class HttpServer::Engine::Session : public std::enable_shared_from_this<Session> {
public:
    enum class State { reading, handling, writing, lingering };

    Session(Engine& engine, tcp::socket socket)
        : engine_(engine), stream_(std::move(socket)), buffer_(engine.limits.head_bytes), deadline_(engine.io) {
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

    // Made room for another, or its client hung up: closed at once; its pending work ends
    // with an error.
    void drop() {
        leave();
        deadline_.cancel();
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

    // Its turn has come: the slow request, worked out off the network thread.
    HttpRequest work() const { return work_; }
    unsigned ticket() const { return ticket_; }

    // The slow request's answer, unless the request was given up meanwhile.
    void worked_out(unsigned ticket, HttpReply reply) {
        if (!listed_ || state_ != State::handling || ticket != ticket_) return;
        end_work();
        respond(std::move(reply), work_keep_alive_);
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
        // One deadline for the whole head, not per byte: a client that trickles its request
        // cannot keep the slot beyond it. Only the head is read: no route takes a body.
        stream_.expires_after(engine_.limits.head_time);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (!listed_) return;  // dropped to make room: the socket is closed
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return refuse(431,
                          "the request's head is larger than " + std::to_string(engine_.limits.head_bytes) + " bytes");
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
        // Nothing here takes a body. One announced is refused and the connection closed, never
        // read past: what follows it must not be taken for the next request.
        if (req.count(http::field::transfer_encoding) > 0) {
            if (!only_chunked(req)) return refuse(501, "no transfer coding is implemented here: nothing takes a body");
            return refuse(400, "nothing here takes a request body");
        }
        if (parser_->content_length().value_or(0) > 0 || !parser_->is_done())
            return refuse(400, "nothing here takes a request body");
        HttpRequest request;
        request.method = std::string(method.data(), method.size());
        if (!parse_target(std::string_view(req.target().data(), req.target().size()), request))
            return refuse(400, "the request's target is not a path with a well-formed query");
        head_only_ = request.method == "HEAD";
        const bool keep_alive = req.keep_alive() && ++served_ < engine_.limits.requests_per_connection;

        if (!HttpRoutes::slow(request)) return respond(engine_.routes.answer(request), keep_alive);
        queue(std::move(request), keep_alive);
    }

    // A slow request waits for its turn in the work queue, bounded in number and in time; its
    // connection stays counted against the cap. Meanwhile the connection is watched: a client
    // that hangs up leaves the queue, and its work is never done.
    void queue(HttpRequest request, bool keep_alive) {
        enter(State::handling);
        stream_.expires_never();
        work_ = std::move(request);
        work_keep_alive_ = keep_alive;
        const unsigned ticket = ++ticket_;
        if (!engine_.take_work(shared_from_this())) {
            engine_.queued.refused.fetch_add(1, std::memory_order_relaxed);
            end_work();
            return respond(busy("as many history and series requests as may wait are waiting"), keep_alive);
        }
        deadline_.expires_after(engine_.limits.work_time);
        deadline_.async_wait([self = shared_from_this(), ticket](beast::error_code ec) {
            if (ec || !self->listed_ || self->state_ != State::handling || self->ticket_ != ticket) return;
            self->engine_.withdraw(self.get());
            self->engine_.queued.late.fetch_add(1, std::memory_order_relaxed);
            self->end_work();
            self->respond(busy("the answer took too long: the server is busy"), false);
        });
        watch(ticket);
    }

    static HttpReply busy(const std::string& why) {
        HttpReply reply = HttpReply::error(503, why);
        reply.headers.emplace_back("Retry-After", "1");
        return reply;
    }

    // Readable while waiting for its answer: the client hung up, or sends its next request
    // (pipelining), which is left for the next read. Only the first is told apart.
    void watch(unsigned ticket) {
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), ticket](beast::error_code ec) {
            if (ec || !self->listed_ || self->state_ != State::handling || self->ticket_ != ticket) return;
            char byte = 0;
            const ssize_t got =
                ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT | MSG_NOSIGNAL);
            if (got > 0) return;  // it is still there, and speaks
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watch(ticket);
            if (self->engine_.withdraw(self.get()))
                self->engine_.queued.abandoned.fetch_add(1, std::memory_order_relaxed);
            self->drop();
        });
    }

    void end_work() {
        work_ = HttpRequest();
        deadline_.cancel();
        beast::error_code ignored;
        stream_.socket().cancel(ignored);  // the watch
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
    asio::steady_timer deadline_;  // for a slow request's answer, its wait included
    HttpRequest work_;             // the slow request, waiting or worked out
    bool work_keep_alive_ = false;
    unsigned ticket_ = 0;  // counts slow requests, so that a late answer finds its own gone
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

bool HttpServer::Engine::take_work(const std::shared_ptr<Session>& session) {
    if (!working) {
        run_work(session);
        return true;
    }
    if (waiting.size() >= limits.waiting_work) return false;
    waiting.push_back(session);
    return true;
}

bool HttpServer::Engine::withdraw(const Session* session) {
    const auto found = std::find_if(waiting.begin(), waiting.end(), [session](const std::shared_ptr<Session>& waiter) {
        return waiter.get() == session;
    });
    if (found == waiting.end()) return false;
    waiting.erase(found);
    return true;
}

void HttpServer::Engine::run_work(std::shared_ptr<Session> session) {
    working = true;
    // The request is copied here, on the network thread, which alone touches the session.
    HttpRequest request = session->work();
    const unsigned ticket = session->ticket();
    asio::post(pool, [this, session = std::move(session), request = std::move(request), ticket]() mutable {
        HttpReply reply = routes.answer(request);
        asio::post(io, [this, session = std::move(session), reply = std::move(reply), ticket]() mutable {
            work_done();
            session->worked_out(ticket, std::move(reply));
        });
    });
}

void HttpServer::Engine::work_done() {
    working = false;
    queued.worked.fetch_add(1, std::memory_order_relaxed);
    if (waiting.empty()) return;
    std::shared_ptr<Session> next = std::move(waiting.front());
    waiting.pop_front();
    run_work(std::move(next));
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
    MetricsInfo info = config_.info;
    info.queued = &queued_;
    routes_ = std::make_unique<HttpRoutes>(live_, *view_, history_.get(), std::move(info));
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

    auto engine = std::make_unique<Engine>(*routes_, limits_, queued_);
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
