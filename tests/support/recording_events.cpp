/*
 * Turns each emission of a test into a check against the contract file and a record the test can
 * read back. Both emit functions go through add(), which asks contract_breach() for the event's
 * name, payload type, target window and, for object payloads, member order, reports a breach as a
 * test failure and then stores the emission anyway. The mutex guards the stored list, and the
 * readers work on a copy taken under it, so producers may emit from other threads meanwhile.
 */
#include "support/recording_events.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

const nlohmann::json& contract() {
    // Parsed on first use and kept for the process. A missing or malformed file makes parse()
    // throw, so the static stays unset and the next call tries again.
    static const nlohmann::json events = [] {
        std::ifstream in(TAVRIN_CONTRACTS_DIR "/events.json");
        return nlohmann::json::parse(in).at("events");
    }();
    return events;
}

std::string type_name(const shell::json& value) {
    if (value.is_number()) return "number";
    return value.type_name();
}

bool listed(const nlohmann::json& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Walks the contract's members with `next` while going through the payload. With members a, b, c
// and b optional, {a, c} passes: at c the skipped b is absent and optional. {c, a} fails at c,
// because the skipped a is in the payload.
std::optional<std::string> member_breach(const nlohmann::json& spec, const shell::json& payload) {
    const nlohmann::json members = spec.value("members", nlohmann::json::array());
    const nlohmann::json optional = spec.value("optional", nlohmann::json::array());
    auto next = members.begin();
    for (const auto& [name, value] : payload.items()) {
        if (!listed(members, name)) return "member \"" + name + "\" is not in the contract";
        auto at = std::find(next, members.end(), name);
        if (at == members.end()) return "member \"" + name + "\" is out of order";
        for (; next != at; ++next) {
            if (payload.contains(*next)) return "member " + next->dump() + " is out of order";
            if (!listed(optional, *next)) return "member " + next->dump() + " is missing";
        }
        ++next;
    }
    // Members after the payload's last one: an empty object reaches this loop with the whole list
    // still to check.
    for (; next != members.end(); ++next) {
        if (!listed(optional, *next)) return "member " + next->dump() + " is missing";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> contract_breach(const Emitted& e) {
    const auto& events = contract();
    auto spec = events.find(e.name);
    if (spec == events.end()) return "no such event in the contract";
    const auto& types = spec->at("payload");
    const std::string type = type_name(e.payload);
    // The contract gives either one type name or a list of them.
    if (types.is_string() ? types != type : !listed(types, type)) {
        return "payload is " + type + ", the contract says " + types.dump();
    }
    // "*" is what emit() leaves as the target and skips the window check. contains() looks up an
    // object key, so "pages" has to be an object keyed by window label.
    if (e.target != "*" && !spec->at("pages").contains(e.target)) return "sent to window " + e.target;
    if (e.payload.is_object()) return member_breach(*spec, e.payload);
    return std::nullopt;
}

std::vector<std::string> contract_event_names() {
    std::vector<std::string> out;
    for (const auto& [name, spec] : contract().items()) out.push_back(name);
    return out;
}

void RecordingEvents::emit(const std::string& event, const shell::json& payload) { add({event, payload}); }

void RecordingEvents::emit_to(const std::string& label, const std::string& event, const shell::json& payload) {
    add({event, payload, label});
}

void RecordingEvents::add(Emitted emitted) {
    if (auto breach = contract_breach(emitted)) {
        ADD_FAILURE() << "\"" << emitted.name << "\" " << emitted.payload.dump() << " breaks the contract: " << *breach;
    }
    // Locked after the check, so reading the contract and reporting do not hold up other emitters.
    std::lock_guard lock(mutex_);
    emitted_.push_back(std::move(emitted));
}

std::vector<Emitted> RecordingEvents::all() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::vector<std::string> RecordingEvents::names() const {
    std::vector<std::string> out;
    // all() has released the mutex before the loop starts; locking here as well would deadlock, as
    // the mutex is not recursive.
    for (const auto& e : all()) out.push_back(e.name);
    return out;
}

std::vector<shell::json> RecordingEvents::payloads(const std::string& name) const {
    std::vector<shell::json> out;
    for (const auto& e : all()) {
        if (e.name == name) out.push_back(e.payload);
    }
    return out;
}

std::vector<std::string> RecordingEvents::lines() const {
    std::vector<std::string> out;
    for (const auto& e : all()) out.push_back(e.name + " " + e.payload.dump());
    return out;
}

void RecordingEvents::clear() {
    std::lock_guard lock(mutex_);
    emitted_.clear();
}

}  // namespace tavrin::test
