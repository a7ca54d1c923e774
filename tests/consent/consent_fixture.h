// A consent keeper over recording doubles and the fake platform (node,
// tests/peers/fake-platform), started once for the test program.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "consent/consent_manager.h"
#include "doubles.h"
#include "lib/async/block_on.h"
#include "support/log_capture.h"
#include "support/eventually.h"
#include "support/fake_platform.h"

namespace tavrin::consent::testing {

using test::LogCapture;

inline constexpr const char* kToken = "tok-secret-1";
inline constexpr const char* kDevice = "0f0e0d0c-0b0a-4908-8706-050403020100";

// Starts a task on the runtime; the test waits for it with a bound.
template <class T>
std::future<T> start(async::Task<T> task) {
    return boost::asio::co_spawn(async::Runtime::get().executor(), std::move(task), boost::asio::use_future);
}

template <class T>
T finish(std::future<T>& f) {
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "task did not finish";
        std::abort();  // a hung task would hold the fixture's doubles
    }
    return f.get();
}

shell::json control_request(const std::string& request_id, const std::string& session_id,
                            std::optional<int> timeout_sec);

class ConsentPlatformTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<test::NodePeer> peer;
    static void SetUpTestSuite();
    static void TearDownTestSuite() { peer.reset(); }

    void SetUp() override;
    void TearDown() override;

    // A manager linked to a token and the device unless told otherwise.
    std::shared_ptr<ConsentManager> make_manager(bool linked = true, std::string api_base = "");

    ConsentState state() { return async::block_on(consent->current_state()); }
    std::string state_name_now() { return std::string(consent::state_name(state())); }

    // Fake platform admin.
    std::string admin(const std::string& method, const std::string& path, const std::string& body = "");
    nlohmann::json requests();
    // Paths of the POSTs the platform received, in order.
    std::vector<std::string> posts();
    void hold(const std::string& path);
    void release(const std::string& path);
    std::size_t held();
    void script(const std::string& path, int status, const std::string& body);

    // Puts the keeper into a state by the ordinary operations, then forgets
    // what that recorded. r1 of lesson L1; the grant gives "cs-r1".
    void reach_requested();
    void reach_active();
    void forget_records();

    static std::string grant_path(const std::string& request_id = "r1") {
        return "/api/v1/lessons/L1/control-requests/" + request_id + "/grant";
    }
    static std::string deny_path(const std::string& request_id = "r1") {
        return "/api/v1/lessons/L1/control-requests/" + request_id + "/deny";
    }
    static std::string revoke_path(const std::string& control_session_id = "cs-r1") {
        return "/api/v1/lessons/L1/control-sessions/" + control_session_id + "/revoke";
    }

    RecordingEvents events;
    RecordingWindows windows;
    std::shared_ptr<overlay::Overlays> overlays = std::make_shared<overlay::Overlays>();
    std::shared_ptr<Tenant> tenant = std::make_shared<Tenant>();
    std::shared_ptr<std::atomic<std::uint64_t>> clock = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000'000);
    std::shared_ptr<ConsentManager> consent;
};

}  // namespace tavrin::consent::testing
