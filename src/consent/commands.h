// The consent window's commands, for the thin adapters of the command table.
#pragma once

#include <memory>
#include <string>

#include "consent/consent_manager.h"
#include "lib/core/result.h"
#include "shell/json.h"

namespace tavrin::consent {

// "get_pending_consent": the pending request's JSON, or null.
async::Task<shell::json> get_pending_consent(std::shared_ptr<ConsentManager> consent);

// "grant_control": success, or the readable form of the ConsentError.
async::Task<Status> grant_control(std::shared_ptr<ConsentManager> consent, std::string request_id);

// "deny_control": denies with "controllee_denied"; never fails.
async::Task<void> deny_control(std::shared_ptr<ConsentManager> consent, std::string request_id);

}  // namespace tavrin::consent
