// The HTTP client (libcurl underneath). TLS certificates are verified.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "lib/http/message.h"

namespace tavrin::http {

struct ClientOptions {
    // The whole exchange, from sending to the end of the response body.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Connection set-up: connect and TLS handshake.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Only https, for the request and every redirect it follows.
    bool https_only = false;
    // A response body longer than this fails the request while it arrives.
    std::optional<std::size_t> max_body_bytes;
    // A PEM file of the certificate authorities to trust instead of the system's.
    std::optional<std::string> ca_file;
};

// Takes a success answer's body piece by piece as it arrives; an error stops
// the transfer and becomes the request's error.
using BodySink = std::function<Status(std::string_view piece)>;

// A cheap, copyable handle; copies share the settings.
class Client {
public:
    // A client with the default settings (no time-outs).
    Client();

    // Fails when the settings cannot be used.
    static Result<Client> build(ClientOptions options);

    const ClientOptions& options() const { return *options_; }

    // Sends on the calling thread. Redirects as `request.redirects` says, at
    // most 10; the time-outs cover the whole chain.
    Result<Response> send_blocking(const Request& request) const;

    // Sends on the blocking pool. When the awaiting task is aborted the
    // transfer stops soon after and the result is an error.
    async::Task<Result<Response>> send(Request request) const;

    // As `send`, but the body of a success answer (2xx) goes to `sink` and
    // not into the response; `max_body_bytes` counts what the sink gets. Of
    // any other answer only the first 64 KiB of the body are read and kept.
    // The transfer holds `sink` until it has ended, an aborted one too, so
    // what the sink writes to must be its own (shared), not the caller's.
    async::Task<Result<Response>> send_to(Request request, BodySink sink) const;

private:
    explicit Client(ClientOptions options);
    // Takes the client by value so the task never refers to a temporary handle.
    static async::Task<Result<Response>> send_with(Client client, Request request, BodySink sink);
    Result<Response> perform(const Request& request, const std::atomic<bool>* cancel, const BodySink* sink) const;

    std::shared_ptr<const ClientOptions> options_;
};

// The client for platform API calls: 20 s for the whole request, 10 s to
// connect. When it cannot be built, a WARN line is logged and a client with
// the default settings is returned instead.
Client http_client_with_timeouts();

// The fallback step of http_client_with_timeouts, separate for tests.
Client client_or_default(Result<Client> built);

}  // namespace tavrin::http
