#include "host/nut/nut_server.h"

#include <fcntl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <list>
#include <thread>

#include "host/base/thread_priority.h"
#include "host/web/http_server.h"

namespace pelhost {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

namespace {

void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

}  // namespace

struct NutServer::Engine {
    class Session;

    Engine(NutProtocol& served, const NutLimits& bounds) : protocol(served), limits(bounds) {}
    ~Engine() {
        io.stop();
        if (thread.joinable()) thread.join();
    }

    void accept();
    // At the cap a connection that has not logged in goes for the newcomer; false when every
    // one has logged in: the newcomer is refused.
    bool make_room();

    NutProtocol& protocol;
    const NutLimits& limits;
    std::list<Session*> sessions;  // touched on the network thread only; outlives `io`'s handlers
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};
    std::thread thread;
};

class NutServer::Engine::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Engine& engine, tcp::socket socket) : engine_(engine), socket_(std::move(socket)), deadline_(engine.io) {
        error_code ec;
        const auto peer = socket_.remote_endpoint(ec);
        client_.address = ec ? "unknown" : peer.address().to_string();
        slot_ = engine_.sessions.insert(engine_.sessions.end(), this);
    }
    ~Session() { leave(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start() { next(); }

    bool logged_in() const { return !client_.login.empty(); }
    // Waiting for its next request (or the rest of one), not taking an answer.
    bool reading() const { return reading_; }
    // When its last request was answered, or it came.
    Clock::time_point since() const { return since_; }

    void drop() {
        leave();
        deadline_.cancel();
        error_code ignored;
        socket_.close(ignored);
    }

private:
    void leave() {
        if (!listed_) return;
        listed_ = false;
        engine_.protocol.gone(client_);
        engine_.sessions.erase(slot_);
    }

    // The next request: one already read, else a read. The idle deadline counts from here.
    void next() {
        if (!listed_) return;
        if (const auto end = in_.find('\n'); end != std::string::npos) return handle(end);
        reading_ = true;
        since_ = Clock::now();
        arm(engine_.limits.idle_time);
        // Never more than a line's worth: a longer one is refused, not buffered.
        asio::async_read_until(socket_, asio::dynamic_buffer(in_, engine_.limits.line_bytes + 1), '\n',
                               [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(error_code ec) {
        reading_ = false;
        if (!listed_) return;
        if (ec == asio::error::not_found) return refuse("ERR TOO-LONG\n");
        if (ec) return drop();  // gone, reset, or idle too long (the deadline closed the socket)
        handle(in_.find('\n'));
    }

    void handle(std::size_t end) {
        std::string line = in_.substr(0, end);
        in_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string answer = engine_.protocol.answer(client_, line);
        send(std::move(answer), client_.done);
    }

    // The request line was too long: said, then the connection closes, since what follows is
    // the rest of that line and no request.
    void refuse(const char* answer) {
        in_.clear();
        send(answer, true);
    }

    void send(std::string answer, bool then_close) {
        out_ = std::move(answer);
        arm(engine_.limits.write_time);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this(), then_close](error_code ec, std::size_t) {
                              self->out_.clear();
                              self->out_.shrink_to_fit();
                              if (ec || !self->listed_) return self->drop();
                              if (then_close) {
                                  error_code ignored;
                                  self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
                                  return self->drop();
                              }
                              self->next();
                          });
    }

    // One deadline at a time: for the next request, or for the answer to go out.
    void arm(std::chrono::milliseconds limit) {
        deadline_.expires_after(limit);
        deadline_.async_wait([weak = weak_from_this()](error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->drop();
        });
    }

    Engine& engine_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    NutClient client_;
    std::string in_;
    std::string out_;
    bool reading_ = false;
    Clock::time_point since_ = Clock::now();
    std::list<Session*>::iterator slot_;
    bool listed_ = true;
};

bool NutServer::Engine::make_room() {
    while (sessions.size() >= limits.connections) {
        // Logins stay: they are the upsmons that shut servers down. Of the rest, one waiting
        // for a request goes before one taking an answer, and the one quiet longest first: a
        // flood of connections that send nothing, or a byte now and then, cannot keep out the
        // clients that come after it.
        Session* victim = nullptr;
        for (Session* session : sessions) {
            if (session->logged_in()) continue;
            const bool better = !victim || (session->reading() && !victim->reading()) ||
                                (session->reading() == victim->reading() && session->since() < victim->since());
            if (better) victim = session;
        }
        if (!victim) return false;
        victim->drop();
    }
    return true;
}

void NutServer::Engine::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, most likely: try again shortly instead of spinning.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](error_code wait) {
                if (!wait) accept();
            });
            return;
        }
        close_on_exec(socket.native_handle());
        if (make_room()) {
            std::make_shared<Session>(*this, std::move(socket))->start();
        } else {
            error_code ignored;
            socket.close(ignored);
        }
        accept();
    });
}

NutServer::NutServer(const LiveState& live, std::string listen, NutConfig config, NutLimits limits)
    : listen_(std::move(listen)), limits_(limits), protocol_(std::make_unique<NutProtocol>(live, std::move(config))) {}

NutServer::~NutServer() { stop(); }

bool NutServer::start(std::string& error) {
    ListenAddress address;
    if (!parse_listen_address(listen_, address, error)) return false;
    auto engine = std::make_unique<Engine>(*protocol_, limits_);
    error_code ec;
    tcp::endpoint endpoint;
    const auto numeric = asio::ip::make_address(address.host, ec);
    if (!ec) {
        endpoint = tcp::endpoint(numeric, static_cast<unsigned short>(address.port));
    } else {
        tcp::resolver resolver(engine->io);
        const auto found = resolver.resolve(address.host, std::to_string(address.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, ec);
        if (ec || found.empty()) {
            error = "cannot listen on " + listen_ + ": " + (ec ? ec.message() : "no address for the name");
            return false;
        }
        endpoint = found.begin()->endpoint();
    }
    tcp::acceptor& acceptor = engine->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) close_on_exec(acceptor.native_handle());
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + listen_ + ": " + ec.message();
        return false;
    }
    port_ = acceptor.local_endpoint().port();
    const std::string host = acceptor.local_endpoint().address().to_string();
    address_ = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port_);
    if (!address.loopback)
        warning_ = "--nut " + listen_ +
                   " can be reached from other machines: anyone there may read the UPS's values (LOGIN and FSD "
                   "still need --nut-users), and upsmon's passwords come in plain text";

    engine->accept();
    Engine* running = engine.get();
    engine->thread = std::thread([running] {
        yield_to_polling();
        running->io.run();
    });
    engine_ = std::move(engine);
    return true;
}

void NutServer::stop() { engine_.reset(); }

}  // namespace pelhost
