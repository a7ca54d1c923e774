/*
 * Sends HTTP requests through libcurl, with a fresh easy handle for each exchange. The public send
 * methods all end in `perform`, which checks the request, follows redirects itself and calls
 * `perform_once` for each hop. During a hop libcurl calls back into functions that share one
 * Transfer: they collect the headers and the body, or feed a sink, and record there why they
 * stopped a transfer. The asynchronous sends run the same blocking code on another thread and
 * share an atomic flag with it for cancelling. Failures in sending pass through `send_error`,
 * which builds the message around a shortened form of the address.
 */
#include "lib/http/client.h"

#include <curl/curl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <system_error>

#include "lib/core/text.h"
#include "lib/http/redirect.h"
#include "lib/http/safety.h"
#include "lib/log/log.h"

namespace tavrin::http {
namespace {

// Counts redirects followed, not exchanges: with 10, up to 11 requests go out, and a redirect in
// the eleventh answer is the error.
constexpr int kMaxRedirects = 10;
// What is kept of an answer that is not a success while the body streams.
constexpr std::size_t kKeptOtherBody = 64 * 1024;

// libcurl's global set-up must be done before handles are used and should not run twice at once;
// call_once covers clients built on several threads.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What the callbacks of one exchange share with `perform_once`. A callback can only tell libcurl
// to stop, so the reason is left in these fields and read after curl_easy_perform returns. libcurl
// holds a plain pointer to it, so it must stay in place for the whole transfer.
struct Transfer {
    CURL* easy = nullptr;
    Response response;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
    std::optional<std::size_t> max_body;
    bool too_large = false;
    const BodySink* sink = nullptr;
    // Bytes the sink has accepted so far. `response.body` stays empty for a streamed success, so
    // the size limit needs this count of its own.
    std::size_t streamed = 0;
    std::optional<Error> sink_error;
    bool other_body_cut = false;
};

// Asks the handle, because `response.status` is filled in only after the transfer has ended.
bool answer_is_success(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

// Takes one piece of the body when there is a sink. Returning less than the piece's size makes
// libcurl end the transfer with CURLE_WRITE_ERROR; the field set just before tells which case it
// was.
size_t stream_body(Transfer& t, std::string_view piece) {
    if (!answer_is_success(t.easy)) {
        // Cannot wrap below zero, since no more than `room` bytes are ever appended. With 60 KiB
        // kept and a 16 KiB piece, room is 4 KiB: those are added and the transfer is cut.
        const std::size_t room = kKeptOtherBody - t.response.body.size();
        t.response.body.append(piece.substr(0, room));
        if (piece.size() <= room) return piece.size();
        t.other_body_cut = true;
        return 0;  // enough of it: the transfer ends here, the answer stands
    }
    // Compared by subtraction so that the sum cannot overflow; `streamed` never exceeds the limit,
    // as a piece that would pass it is refused here whole, before the sink sees any of it.
    if (t.max_body && piece.size() > *t.max_body - t.streamed) {
        t.too_large = true;
        return 0;
    }
    if (auto st = (*t.sink)(piece); !st) {
        t.sink_error = st.error();
        return 0;
    }
    t.streamed += piece.size();
    return piece.size();
}

// libcurl's write callback. Without a sink the limit applies to answers of any status, and a piece
// that would pass it is not added even in part.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->sink) return stream_body(*t, std::string_view(data, size * count));
    if (t->max_body && size * count > *t->max_body - t->response.body.size()) {
        t->too_large = true;
        return 0;  // curl ends the transfer with a write error
    }
    t->response.body.append(data, size * count);
    return size * count;
}

// Returns a view into the same bytes, so the result must be copied before libcurl's buffer goes
// away.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Header lines of every response in a redirect chain arrive here; each status
// line starts the record anew so the last response wins.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& r = static_cast<Transfer*>(user)->response;
    std::string_view line(data, size * count);
    // libcurl does not follow redirects here, but one transfer can still bring several status
    // lines, such as an interim 100 before the final answer. From "HTTP/1.1 404 Not Found" the
    // reason kept is "Not Found"; an HTTP/2 line has none, and `perform_once` fills it in later.
    if (line.starts_with("HTTP/")) {
        r.headers.clear();
        r.reason.clear();
        std::string_view rest = trim(line);
        auto sp1 = rest.find(' ');
        if (sp1 != std::string_view::npos) {
            rest.remove_prefix(sp1 + 1);
            auto sp2 = rest.find(' ');
            if (sp2 != std::string_view::npos) r.reason = std::string(trim(rest.substr(sp2 + 1)));
        }
        return size * count;
    }
    // The blank line that ends the headers has no colon and is passed over. Only the first colon
    // splits, so a value may contain more of them.
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

// Called by libcurl during the transfer, also while no data arrives, which lets a stalled request
// be cancelled. A non-zero return gives CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load()) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// The reason of a failure, in words that hold neither the query nor a header value.
std::string failure_text(CURL* easy, CURLcode code, const char* errbuf, const Transfer& t) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return "operation timed out";
        case CURLE_ABORTED_BY_CALLBACK:
            return t.cancelled ? "request cancelled" : "aborted";
        case CURLE_COULDNT_CONNECT: {
            long os_errno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
            if (os_errno != 0) {
                return "connection failed: " + std::generic_category().message(static_cast<int>(os_errno));
            }
            return "connection failed";
        }
        // Reached when `on_body` refused a piece; a write error with neither field set falls
        // through to libcurl's own text.
        case CURLE_WRITE_ERROR:
            if (t.too_large) return "response body too large";
            if (t.sink_error) return t.sink_error->text();
            break;
        default:
            break;
    }
    // libcurl may leave the buffer empty, in which case the general text for the code is used.
    std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Removes every occurrence of `secret` from `text`.
void redact(std::string& text, std::string_view secret) {
    if (secret.size() < 4) return;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
        text.replace(pos, secret.size(), "[redacted]");
    }
}

// A path carries ids the platform chose, of any length: an error text, and
// the log line that shows it, hold this much of the address.
constexpr std::size_t kShownUrlLimit = 256;

// Wraps a reason in the message for `request`. `perform_once` passes the request of its own hop,
// while `perform` passes the first one, so the address shown differs between them.
Error send_error(const Request& request, std::string reason) {
    std::string_view url = request.url;
    if (auto q = url.find_first_of("?#"); q != std::string_view::npos) redact(reason, url.substr(q + 1));
    for (const auto& [name, value] : request.headers) redact(reason, value);
    return Error("error sending request for url (" + truncate_with_ellipsis(display_url(request.url), kShownUrlLimit) +
                 "): " + reason);
}

// One exchange, redirects not followed. `redirect_url` receives the absolute
// location a redirect answer names.
Result<Response> perform_once(const Request& request, const std::atomic<bool>* cancel, const BodySink* sink,
                              const ClientOptions& options, std::optional<std::chrono::milliseconds> timeout,
                              std::string& redirect_url) {
    const auto& connect_timeout = options.connect_timeout;
    Easy easy(curl_easy_init());
    if (!easy) return send_error(request, "could not create a transfer");
    CURL* c = easy.get();

    // Header lines in the caller's order. curl would add a form Content-Type to
    // bodies and an Expect header to large ones: both are switched off.
    HeaderList headers;
    bool has_content_type = false;
    // curl_slist_append returns the head of the list, which is the pointer already held once the
    // list is not empty. It is therefore released before the reset, which would otherwise free the
    // list still in use. On failure the old list stays owned.
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
        return next != nullptr;
    };
    for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "Content-Type") == 0) has_content_type = true;
        // To libcurl "Name:" with nothing after it means leaving that header out; "Name;" is its
        // form for sending a header with an empty value.
        if (!append(value.empty() ? name + ";" : name + ": " + value)) {
            return send_error(request, "out of memory");
        }
    }
    if (!has_content_type && !append("Content-Type:")) return send_error(request, "out of memory");
    if (!append("Expect:")) return send_error(request, "out of memory");

    Transfer transfer;
    transfer.easy = c;
    transfer.cancel = cancel;
    transfer.sink = sink;
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for time-outs, which would not suit transfers running on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by the caller, which decides what may go along.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // `on_progress` is called only when progress is switched on, so it is needed just for requests
    // that can be cancelled.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, cancel ? 0L : 1L);
    // The cast to long fits because `build` limits both values. libcurl takes 0 as no time-out at
    // all, so `perform` gives up before passing a remainder of 0.
    if (timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
    if (connect_timeout) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout->count()));
    // Replaces the wider protocol list set above. The options go along to each hop, so this holds
    // for redirects too.
    if (options.https_only) curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
    transfer.max_body = options.max_body_bytes;

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // A POST sets its size even when it is empty, or libcurl would try to read a body from its
        // read callback. For other methods with a body, POSTFIELDS brings the body and
        // CUSTOMREQUEST the method name. The bytes are not copied, so `request` must outlive the
        // transfer; the explicit size lets them contain NUL.
        if (request.method == "POST" || !request.body.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    CURLcode code = curl_easy_perform(c);
    // `stream_body` ended the transfer on purpose after keeping enough of an unsuccessful answer,
    // so the status and headers are returned as a normal response.
    if (code == CURLE_WRITE_ERROR && transfer.other_body_cut) code = CURLE_OK;
    if (code != CURLE_OK) return send_error(request, failure_text(c, code, errbuf, transfer));

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    if (transfer.response.reason.empty()) transfer.response.reason = std::string(standard_reason(transfer.response.status));
    char* location = nullptr;
    // libcurl works out the absolute address even though it does not follow it. The string belongs
    // to the handle and is copied before the handle is freed; it is null when there is no
    // redirect.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    redirect_url = location ? location : "";
    return std::move(transfer.response);
}

}  // namespace

Client::Client() : Client(ClientOptions{}) {}

// Every newly built client comes through here, so libcurl is set up before any handle is made. The
// settings are const from here on, which lets copies share them between threads.
Client::Client(ClientOptions options) : options_(std::make_shared<const ClientOptions>(std::move(options))) {
    global_init();
}

Result<Client> Client::build(ClientOptions options) {
    // A time-out left unset passes. Zero is refused because libcurl would not read it as a limit,
    // and the upper bound is what the later cast to long can hold.
    for (const auto& t : {options.total_timeout, options.connect_timeout}) {
        if (t && (t->count() <= 0 || t->count() > LONG_MAX)) {
            return Error("invalid time-out: must be between 1 ms and " + std::to_string(LONG_MAX) + " ms");
        }
    }
    return Client(std::move(options));
}

Result<Response> Client::send_blocking(const Request& request) const { return perform(request, nullptr, nullptr); }

async::Task<Result<Response>> Client::send(Request request) const {
    return send_with(*this, std::move(request), nullptr);
}

async::Task<Result<Response>> Client::send_to(Request request, BodySink sink) const {
    return send_with(*this, std::move(request), std::move(sink));
}

// Runs `perform` off the awaiting task. The flag is held through a shared_ptr by the work as well,
// so it stays valid if the work outlives this coroutine.
async::Task<Result<Response>> Client::send_with(Client client, Request request, BodySink sink) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The work owns the sink: it may run on for a moment after an abort.
    auto work = [client = std::move(client), request = std::move(request), sink = std::move(sink), cancel] {
        // `send` passes an empty sink, which becomes a null pointer here and makes `on_body`
        // collect the body in the response.
        return client.perform(request, cancel.get(), sink ? &sink : nullptr);
    };
    // Built before the co_await: GCC 12 would destroy the arguments twice when it throws.
    auto op = async::run_blocking(std::move(work), cancel);
    auto result = co_await std::move(op);
    co_return result;
}

// Sends the request and follows redirects until an answer stands or an error ends the chain.
// `request` stays unchanged for the error texts, while `current` is what the next hop sends.
Result<Response> Client::perform(const Request& request, const std::atomic<bool>* cancel, const BodySink* sink) const {
    if (auto st = validate_request(request); !st) return context("error building request: ", st.error());

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    // Taken once from the first request, so each redirect is judged against where the caller sent
    // it and not against the previous hop.
    const std::string origin = canonical_origin(request.url);
    Request current = request;
    for (int redirects = 0;; ++redirects) {
        // The total time-out covers the whole chain of redirects.
        std::optional<std::chrono::milliseconds> timeout;
        // Each hop gets what is left: with 20 s in total and 3 s used, the next one may take 17 s.
        if (options_->total_timeout) {
            auto left = *options_->total_timeout -
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            if (left <= std::chrono::milliseconds(0)) return send_error(request, "operation timed out");
            timeout = left;
        }
        // Catches a cancel that came before the first transfer or between two hops, when no
        // callback is running.
        if (cancel && cancel->load()) return send_error(request, "request cancelled");

        std::string location;
        auto answer = perform_once(current, cancel, sink, *options_, timeout, location);
        if (!answer) {
            // The first hop's error was already built from this same request, so wrapping it again
            // would only repeat the address.
            if (redirects == 0) return answer;
            // A later hop: its own text, and the first request's secrets kept out of it too.
            return send_error(request, "after a redirect: " + answer.error().text());
        }
        const int status = answer->status;
        // Tested before the check for a location, so that even a 304 or a 3xx naming no target is
        // an error under `refuse`.
        if (current.redirects == Redirects::refuse && status >= 300 && status < 400) {
            return send_error(request, "redirect not followed (" + answer->status_line() + ")");
        }
        // With `follow`, a redirect status without a location is handed to the caller as an
        // ordinary answer.
        if (!is_redirect_status(status) || location.empty()) return answer;
        if (redirects == kMaxRedirects) {
            return send_error(request, "too many redirects (" + std::to_string(kMaxRedirects) + ")");
        }
        auto next = redirected_request(current, origin, status, location);
        if (!next) return send_error(request, "redirect not followed (" + answer->status_line() + "): " + next.error().text());
        current = std::move(*next);
    }
}

// The fallback client has no time-outs, so its requests may take much longer than the caller
// planned; the warning is the only sign of that.
Client client_or_default(Result<Client> built) {
    if (built) return std::move(built).value();
    log::warn(log::kLib, "nie udalo sie zbudowac klienta z timeoutem", {{"error", built.error().text()}});
    return Client();
}

Client http_client_with_timeouts() {
    using namespace std::chrono_literals;
    // `build` fails only for time-outs out of range, which these two are not.
    return client_or_default(Client::build(ClientOptions{.total_timeout = 20s, .connect_timeout = 10s}));
}

}  // namespace tavrin::http
