#include "consent/commands.h"

#include "consent/targets.h"
#include "lib/log/log.h"

namespace tavrin::consent {

async::Task<shell::json> get_pending_consent(std::shared_ptr<ConsentManager> consent) {
    auto pending = co_await consent->pending_request();
    // The consent page asks once it listens; from the answer on its buttons act on this request.
    log::debug(kTarget, "pending request handed to the page",
               {{"request_id", log::cut_id(pending ? pending->request_id : std::string())}});
    co_return pending ? to_json(*pending) : shell::json(nullptr);
}

async::Task<Status> grant_control(std::shared_ptr<ConsentManager> consent, std::string request_id) {
    auto op = consent->on_grant(std::move(request_id));
    // Held as a ConsentStatus first, since the page gets only its readable text.
    ConsentStatus granted = co_await std::move(op);
    co_return granted.to_status();
}

async::Task<void> deny_control(std::shared_ptr<ConsentManager> consent, std::string request_id) {
    auto op = consent->deny_request(std::move(request_id), "controllee_denied");
    co_await std::move(op);
}

}  // namespace tavrin::consent
