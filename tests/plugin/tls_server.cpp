#include "plugin/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>

#include "support/child_process.h"

namespace tavrin::plugin::testing {
namespace fs = std::filesystem;

// Keeps the OpenSSL types out of the header. The acceptor thread uses these handles, so they may
// be freed only after it has been joined. Either can be unset when construction gave up early,
// hence the checks in the destructor.
struct TlsServer::Impl {
    SSL_CTX* ctx = nullptr;
    int listener = -1;
    std::atomic<bool> stop{false};
    ~Impl() {
        if (listener >= 0) close(listener);
        if (ctx) SSL_CTX_free(ctx);
    }
};

namespace {

// CA and server certificate for 127.0.0.1, valid for two days.
std::string make_certificates(const fs::path& dir) {
    std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                         "basicConstraints=CA:FALSE\n"
                                         "keyUsage=critical,digitalSignature\n"
                                         "extendedKeyUsage=serverAuth\n";
    auto p = [&](const char* name) { return (dir / name).string(); };
    // The order matters: the CA comes first, then the server's key and signing request, and the
    // last step reads the files of both. "-nodes" leaves the keys without a passphrase, so nothing
    // stops to ask for one.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Tavrin Test CA", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
         "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")},
    };
    for (const auto& argv : steps) {
        auto done = test::run_program(argv, std::chrono::seconds(60));
        // The first failing step ends the run with its error output. An empty result means
        // success, which is what the constructor tests for.
        if (done.status != 0) return "openssl failed: " + done.err;
    }
    return {};
}

}  // namespace

TlsServer::TlsServer(const fs::path& folder) : impl_(std::make_unique<Impl>()), ca_file_(folder / "ca.pem") {
    // On failure the constructor returns with ok_ still false and the reason in error_. It does
    // not throw, so a test has to check ok() before using the server.
    if (error_ = make_certificates(folder); !error_.empty()) return;
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    if (!impl_->ctx || SSL_CTX_use_certificate_chain_file(impl_->ctx, (folder / "server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->ctx, (folder / "server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
        error_ = "cannot load the server certificate";
        return;
    }
    listen_and_serve();
}

TlsServer::TlsServer(Plain) : impl_(std::make_unique<Impl>()), plain_(true) { listen_and_serve(); }

void TlsServer::listen_and_serve() {
    // A client that hangs up in the middle of an answer (a size cap, a cut
    // transfer) must end only that answer, not the test program with SIGPIPE;
    // the program under test ignores it the same way.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (impl_->listener < 0 || bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(impl_->listener, 16) != 0 ||
        getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error_ = "cannot listen on 127.0.0.1";
        return;
    }
    port_ = ntohs(addr.sin_port);
    ok_ = true;
    acceptor_ = std::thread([this] {
        while (!impl_->stop.load()) {
            pollfd p{impl_->listener, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept4(impl_->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            serve_one(fd);
            close(fd);
        }
    });
}

TlsServer::~TlsServer() {
    // The flag has to be set before the join, or the loop would not end. No thread exists when
    // construction failed, hence the joinable() check.
    impl_->stop.store(true);
    if (acceptor_.joinable()) acceptor_.join();
}

// The answer to one request head; records its path.
std::string TlsServer::handle(const std::string& head) {
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from
    // position 4, "/a". A head without two spaces gives an empty answer and is not recorded.
    auto sp1 = head.find(' ');
    auto sp2 = sp1 == std::string::npos ? std::string::npos : head.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return {};
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so a request for an unknown path shows up too, and an empty
    // record means that no readable request came in.
    requests_.push_back(path);
    auto it = routes_.find(path);
    return it != routes_.end() ? it->second : response("404 Not Found", "");
}

void TlsServer::serve_one(int fd) {
    timeval patience{5, 0};  // a client that stalls cannot hold the test
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    if (plain_) {
        std::string head;
        char buf[4096];
        // Reads until the blank line that ends the head, or up to about 64 KB. A closed
        // connection, an error or the timeout ends the loop too. A request body is not waited for.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            auto n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        std::string answer = handle(head);
        // A write may take only part of the data, so it is repeated from where the last one
        // stopped.
        for (std::size_t sent = 0; sent < answer.size();) {
            auto n = write(fd, answer.data() + sent, answer.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        return;
    }
    SSL* ssl = SSL_new(impl_->ctx);
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate fails here, so its request is neither answered nor
    // recorded.
    if (SSL_accept(ssl) == 1) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        std::string answer = handle(head);
        std::size_t sent = 0;
        while (sent < answer.size()) {
            // At most 65,536 bytes at a time, which keeps the length within the int that
            // SSL_write() takes.
            int n = SSL_write(ssl, answer.data() + sent, static_cast<int>(std::min<std::size_t>(answer.size() - sent, 1 << 16)));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // Sends the TLS closing message, so the client can tell a finished answer from a
        // connection that was cut off.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // OpenSSL keeps its errors in a queue per thread, and all connections share this thread, so
    // leftovers from one must not reach the next.
    ERR_clear_error();
}

std::string TlsServer::url(const std::string& path) const {
    return std::string(plain_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void TlsServer::route(const std::string& path, std::string response) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier answer for the same path and takes effect with the next request, even
    // while the server is running.
    routes_[path] = std::move(response);
}

std::vector<std::string> TlsServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can go through it while the thread goes on
    // recording.
    return requests_;
}

std::string TlsServer::response(const std::string& status, const std::string& body,
                                const std::vector<std::string>& headers) {
    // The length is counted from the body: "down" gives 4. "Connection: close" matches
    // serve_one(), which answers one request and then drops the connection.
    std::string out = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n";
    // Each extra header is a whole "Name: value" line without its line end, which is added here.
    for (const auto& h : headers) out += h + "\r\n";
    return out + "\r\n" + body;
}

}  // namespace tavrin::plugin::testing
