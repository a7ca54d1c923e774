// An asynchronous page command through the real dispatcher: the reply comes
// from a runtime task, so the test waits for it (bounded).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/commands/table.h"
#include "app/services.h"
#include "support/eventually.h"

namespace tavrin::test {

inline shell::CommandResult dispatch_and_wait(app::Services& services, const std::string& name, shell::json args) {
    struct Reply {
        std::mutex mutex;
        std::optional<shell::CommandResult> result;
    };
    auto reply = std::make_shared<Reply>();
    shell::Invocation inv{name, std::move(args), "main", [reply](shell::CommandResult r) {
                              std::lock_guard lock(reply->mutex);
                              reply->result = std::move(r);
                          }};
    EXPECT_TRUE(app::invoke_handler(services, inv)) << name << " is not in the command table";
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(reply->mutex);
        return reply->result.has_value();
    })) << name << " never answered";
    std::lock_guard lock(reply->mutex);
    return reply->result.value_or(Error("no reply"));
}

}  // namespace tavrin::test
