// A blocking HTTP client for the server's in-process tests: whole requests through Beast, and
// raw bytes for the requests no well-behaved client sends.
#pragma once

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test {

struct HttpAnswer {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (boost::beast::iequals(key, name)) return value;
        return "";
    }
};

inline HttpAnswer answer_of(const boost::beast::http::response<boost::beast::http::string_body>& response) {
    HttpAnswer answer;
    answer.status = response.result_int();
    for (const auto& field : response)
        answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    answer.body = response.body();
    return answer;
}

// One request on a connection of its own; the Host header names 127.0.0.1:PORT unless
// `headers` give one. Nullopt when the connection failed or the answer did not parse.
inline std::optional<HttpAnswer> http_request(int port, const std::string& method, const std::string& target,
                                              const std::vector<std::pair<std::string, std::string>>& headers = {},
                                              const std::string& body = "") {
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(30));
    beast::error_code ec;
    stream.connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
        ec);
    if (ec) return std::nullopt;
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    bool host_given = false;
    for (const auto& [name, value] : headers) {
        request.insert(name, value);
        host_given = host_given || beast::iequals(name, "Host");
    }
    if (!host_given) request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (!body.empty()) request.body() = body;
    request.prepare_payload();
    http::write(stream, request, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(method == "HEAD");
    http::read(stream, buffer, parser, ec);
    if (ec) return std::nullopt;
    return answer_of(parser.get());
}

inline std::optional<HttpAnswer> http_get(int port, const std::string& target,
                                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return http_request(port, "GET", target, headers);
}

// A connected socket that sends what it is told and reads what comes, by hand.
class RawClient {
public:
    explicit RawClient(int port) : socket_(io_) {
        boost::system::error_code ec;
        socket_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                       static_cast<unsigned short>(port)),
                        ec);
        connected_ = !ec;
    }

    bool connected() const { return connected_; }

    // False once the server has closed or reset the connection.
    bool send(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(socket_.native_handle(), bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Everything until the server closes the connection (or 30 s pass: a hang, not a result).
    std::string read_to_end() {
        std::string out;
        timeval limit{30, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
            if (n <= 0) return out;
            out.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // One whole answer (head and Content-Length body), for keep-alive exchanges.
    std::optional<HttpAnswer> read_answer() {
        namespace http = boost::beast::http;
        boost::system::error_code ec;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(socket_, buffer_, parser, ec);
        if (ec) return std::nullopt;
        return answer_of(parser.get());
    }

    // True when the server has closed its side: a read finds the end (or a reset).
    bool closed_by_server() {
        char byte = 0;
        timeval limit{30, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    bool connected_ = false;
};

}  // namespace test
