#include "diag/log_tail.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/core/utf8.h"
#include "lib/http/client.h"
#include "lib/http/insecure.h"
#include "lib/http/percent.h"
#include "lib/log/log.h"

namespace tavrin::diag {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "tavrin_desktop_lib::diag";

Result<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error(path.filename().string() + ": " + std::strerror(errno));
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad()) return make_error(path.filename().string() + ": read failed");
    return data.str();
}

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 masks to 0x80 and matches, 0xC3 masks to
// 0xC0 and does not.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view tail_from_line(std::string_view data, std::size_t budget) {
    if (data.size() <= budget) return data;
    std::string_view tail = data.substr(data.size() - budget);
    // The cut may land inside a line, so everything up to the first line feed goes too:
    // "ab\ncd\nef" with a budget of 4 leaves "d\nef", then "ef".
    if (const auto lf = tail.find('\n'); lf != std::string_view::npos) tail.remove_prefix(lf + 1);
    return tail;
}

Result<std::string> read_log_tail(const std::filesystem::path& dir, std::size_t budget) {
    auto current = read_whole(dir / "main.log");
    if (!current) return current.error();
    std::string joined;
    // The older file fills just the room left over: with a budget of 100 and 30 bytes in the
    // current file, it may give up to 70.
    if (current->size() < budget) {
        // A missing or unreadable older file only means there is less to send.
        if (auto older = read_whole(dir / "main.log.1")) {
            joined = tail_from_line(*older, budget - current->size());
        }
    }
    joined += tail_from_line(*current, budget);
    std::string text = utf8_lossy(joined);
    if (text.size() > budget) {
        // Replacement characters are longer than the bytes they replace.
        std::size_t cut = text.size() - budget;
        while (cut < text.size() && continuation_byte(text[cut])) ++cut;
        // Dropping exactly the excess could split a character, so the cut has moved on past
        // continuation bytes and the text starts on a whole one.
        text.erase(0, cut);
    }
    return text;
}

async::Task<Status> upload_log_tail(LogUpload upload, std::string lesson_id, std::string command_id) {
    if (!upload.log_dir) co_return make_error("nie znam katalogu logów");
    auto who = upload.caller();
    auto caller = co_await std::move(who);
    if (!caller) co_return caller.error();
    log::info(kTarget, "diagnostyka: wysyłam log nauczycielowi",
              {{"session_id", log::cut_id(lesson_id)}, {"command_id", log::cut_id(command_id)}});

    auto read = async::run_blocking([dir = *upload.log_dir] { return read_log_tail(dir); });
    auto text = co_await std::move(read);
    if (!text) co_return text.error();

    auto client = http::Client::build({.total_timeout = 120s, .connect_timeout = 10s});
    if (!client) co_return client.error();
    http::Request request;
    request.method = "POST";
    request.url = api_url(upload.api_base, "/lessons/" + http::percent_encode(lesson_id) + "/desktop/logs");
    http::warn_if_insecure(request.url);
    static const Tenant kNoTenant;
    apply_client_headers(request, caller->access_token, upload.tenant ? *upload.tenant : kNoTenant);
    request.headers.emplace_back("X-Tavrin-Device-Id", caller->device_id);
    request.headers.emplace_back("X-Command-Id", command_id);
    request.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    const std::size_t size = text->size();
    request.body = std::move(*text);

    auto send = client->send(std::move(request));
    auto response = co_await std::move(send);
    if (!response) co_return response.error();
    if (!response->is_success()) co_return make_error("backend odrzucił log: " + http::status_display(response->status));
    log::info(kTarget, "diagnostyka: log wysłany", {{"size", size}});
    co_return Status{};
}

}  // namespace tavrin::diag
