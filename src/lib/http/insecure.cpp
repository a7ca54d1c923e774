/*
 * Spots URLs that would carry tokens unencrypted to another machine and logs the first one per
 * process, using the URL splitting and loopback test of safety.h.
 */
#include "lib/http/insecure.h"

#include <atomic>

#include "lib/http/safety.h"
#include "lib/log/log.h"

namespace tavrin::http {

std::optional<std::string> insecure_origin(std::string_view url) {
    std::string origin = url_origin(url);
    std::string scheme = origin.substr(0, origin.find("://"));
    for (auto& ch : scheme) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (scheme != "http" && scheme != "ws") return std::nullopt;
    if (is_loopback_host(url_host(url))) return std::nullopt;
    return origin;
}

bool warn_if_insecure(std::string_view url) {
    static std::atomic<bool> warned{false};
    auto origin = insecure_origin(url);
    // The order matters: the flag is set only for an insecure URL, so harmless ones do not use up
    // the single warning. The atomic exchange lets just one of several racing threads log.
    if (!origin || warned.exchange(true)) return false;
    log::warn(log::kLib, "adres bez TLS poza pętlą zwrotną: tokeny poszłyby otwartym tekstem",
              {{"url", *origin}});
    return true;
}

}  // namespace tavrin::http
