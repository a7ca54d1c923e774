// A small HTTPS server on 127.0.0.1 for the installer's tests: a test CA and
// a server certificate made with the openssl tool at start, one answer per
// request path, and a record of the paths asked for.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::plugin::testing {

class TlsServer {
public:
    // Raw HTTP responses by request path; unknown paths answer 404.
    using Routes = std::map<std::string, std::string>;

    // Certificates go under `folder`. `ok()` says whether it started.
    explicit TlsServer(const std::filesystem::path& folder);
    // Plain http, no certificates: where a redirect must not lead.
    struct Plain {};
    explicit TlsServer(Plain);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    std::string url(const std::string& path) const;
    // The CA certificate (PEM) clients must trust.
    std::filesystem::path ca_file() const { return ca_file_; }

    void route(const std::string& path, std::string response);
    std::vector<std::string> requests() const;

    // "HTTP/1.1 <status>" with Content-Length and the body.
    static std::string response(const std::string& status, const std::string& body,
                                const std::vector<std::string>& headers = {});

private:
    struct Impl;
    void listen_and_serve();
    void serve_one(int fd);
    std::string handle(const std::string& head);

    std::unique_ptr<Impl> impl_;
    bool ok_ = false;
    bool plain_ = false;
    std::string error_;
    std::filesystem::path ca_file_;
    unsigned short port_ = 0;
    mutable std::mutex mutex_;
    Routes routes_;
    std::vector<std::string> requests_;
    std::thread acceptor_;
};

}  // namespace tavrin::plugin::testing
