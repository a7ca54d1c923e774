// A tiny HTTP/1.1 server on 127.0.0.1 for client tests: records every request
// and answers with the raw bytes a test supplies.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tavrin::http::testing {

struct SeenRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;
};

class TestServer {
public:
    // Returns the raw response, or none to keep the connection open unanswered.
    using Responder = std::function<std::optional<std::string>(const SeenRequest&)>;

    // On `port` of 127.0.0.1; 0: any free one.
    explicit TestServer(Responder responder, unsigned short port = 0);
    ~TestServer();

    unsigned short port() const { return port_; }
    std::string url(const std::string& path) const;
    std::vector<SeenRequest> requests() const;
    int connections() const;

    // "HTTP/1.1 <status line>\r\n" + headers + body with Content-Length.
    static std::string response(const std::string& status_line, const std::string& body,
                                const std::vector<std::string>& headers = {});

private:
    void accept_loop();
    void serve(boost::asio::ip::tcp::socket socket);

    Responder responder_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> requests_;
    int connections_ = 0;
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> open_;
};

}  // namespace tavrin::http::testing
