#include "consent_fixture.h"

#include "lib/json/writer.h"

namespace tavrin::consent::testing {

shell::json control_request(const std::string& request_id, const std::string& session_id,
                            std::optional<int> timeout_sec) {
    shell::json p;
    p["requestId"] = request_id;
    p["controllerUserId"] = "u-teacher";
    p["controllerName"] = "Pani Ala";
    p["sessionId"] = session_id;
    if (timeout_sec) p["timeoutSec"] = *timeout_sec;
    return p;
}

void ConsentPlatformTest::SetUpTestSuite() { peer = test::start_fake_platform(TAVRIN_PEERS_DIR); }

// A skip returns before the manager exists, and TearDown still runs, hence its null check.
void ConsentPlatformTest::SetUp() {
    if (!peer || peer->port() == 0) GTEST_SKIP() << test::kNoFakePlatform;
    admin("POST", "/__admin/reset");
    tenant->set("szkola");
    consent = make_manager();
}

void ConsentPlatformTest::TearDown() {
    // Timers still waiting hold the manager; end them before the doubles go.
    if (consent) consent->timer_cancel().notify_all();
}

std::shared_ptr<ConsentManager> ConsentPlatformTest::make_manager(bool linked, std::string api_base) {
    ConsentCollaborators c;
    // Events and windows are plain pointers into the fixture, so the manager must not use them
    // once the fixture is gone.
    c.events = &events;
    c.windows = &windows;
    c.api_base = api_base.empty() ? peer->url() + "/" : api_base;
    c.client = *consent_http_client();
    c.overlays = overlays;
    c.tenant = tenant;
    ConsentOptions options;
    // The lambda holds its own reference to the shared clock, so a test that stores a new time
    // moves the manager's wall clock too.
    options.wall_clock = [clock = clock] { return clock->load(); };
    auto manager = ConsentManager::create(std::move(c), options);
    if (linked) async::block_on(manager->attach_context(std::make_shared<FakeTokens>(kToken), kDevice));
    return manager;
}

std::string ConsentPlatformTest::admin(const std::string& method, const std::string& path, const std::string& body) {
    return test::admin_call(*peer, method, path, body);
}

nlohmann::json ConsentPlatformTest::requests() { return nlohmann::json::parse(admin("GET", "/__admin/requests")); }

std::vector<std::string> ConsentPlatformTest::posts() {
    std::vector<std::string> out;
    for (auto& r : requests()) {
        if (r["method"] == "POST") out.push_back(r["path"]);
    }
    return out;
}

void ConsentPlatformTest::hold(const std::string& path) {
    admin("POST", "/__admin/hold", nlohmann::json{{"method", "POST"}, {"path", path}}.dump());
}

void ConsentPlatformTest::release(const std::string& path) {
    admin("POST", "/__admin/release", nlohmann::json{{"method", "POST"}, {"path", path}}.dump());
}

std::size_t ConsentPlatformTest::held() { return nlohmann::json::parse(admin("GET", "/__admin/held")).size(); }

void ConsentPlatformTest::script(const std::string& path, int status, const std::string& body) {
    // The braces make "replies" an array with a single object, so one call scripts one answer.
    admin("POST", "/__admin/script",
          nlohmann::json{{"method", "POST"}, {"path", path}, {"replies", {{{"status", status}, {"body", body}}}}}.dump());
}

void ConsentPlatformTest::reach_requested() {
    async::block_on(consent->on_control_request(control_request("r1", "L1", 600)));
    ASSERT_EQ(state_name_now(), "requested");
    forget_records();
}

// The grant here is a real POST, so a reply scripted for the grant path beforehand would meet this
// call.
void ConsentPlatformTest::reach_active() {
    reach_requested();
    ASSERT_TRUE(async::block_on(consent->on_grant("r1")));
    ASSERT_EQ(state_name_now(), "active");
    forget_records();
}

void ConsentPlatformTest::forget_records() {
    events.clear();
    windows.clear_ops();
    admin("POST", "/__admin/reset");
}

}  // namespace tavrin::consent::testing
