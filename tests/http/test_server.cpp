#include "test_server.h"

#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tavrin::http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

TestServer::TestServer(Responder responder, unsigned short port)
    : responder_(std::move(responder)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {
    port_ = acceptor_.local_endpoint().port();
    threads_.emplace_back([this] { accept_loop(); });
}

TestServer::~TestServer() {
    boost::system::error_code ec;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocking accept
    acceptor_.close(ec);
    {
        std::lock_guard lock(mutex_);
        for (auto& s : open_) s->shutdown(tcp::socket::shutdown_both, ec);
    }
    for (auto& t : threads_) t.join();
}

std::string TestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int TestServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::string TestServer::response(const std::string& status_line, const std::string& body,
                                 const std::vector<std::string>& headers) {
    std::string out = "HTTP/1.1 " + status_line + "\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return out;
}

void TestServer::accept_loop() {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        // Connections are served one at a time on this thread.
        serve(std::move(socket));
    }
}

void TestServer::serve(tcp::socket socket) {
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    {
        std::lock_guard lock(mutex_);
        open_.push_back(shared);
    }
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> req;
    boost::system::error_code ec;
    beast::http::read(*shared, buffer, req, ec);
    if (ec) return;
    SeenRequest seen{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
    for (const auto& field : req) seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
    }
    auto answer = responder_(seen);
    if (!answer) {
        // Leave the client waiting until it gives up (it closes the connection).
        char byte;
        shared->read_some(asio::buffer(&byte, 1), ec);
        return;
    }
    asio::write(*shared, asio::buffer(*answer), ec);
    shared->shutdown(tcp::socket::shutdown_send, ec);
    char byte;
    shared->read_some(asio::buffer(&byte, 1), ec);
}

}  // namespace tavrin::http::testing
