// Per-connection memory of recent event ids and aggregate versions, so
// repeated and outdated push messages are dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "push/frames.h"

namespace tavrin::push {

class FrameDedup {
public:
    static constexpr std::size_t kWindow = 200;

    // Event-id check: false for a key already in the window; otherwise the key
    // is appended (the oldest leaves once 200 are held).
    bool admit_event(const std::string& channel, const std::string& type, const std::string& event_id);
    // Version check: false when a greater version was accepted before;
    // otherwise the version is stored.
    bool admit_version(const std::string& channel, const std::string& aggregate_id, std::int64_t version);

    // Both checks in order, each only when its members are present.
    bool admit(const Message& m);

private:
    std::deque<std::tuple<std::string, std::string, std::string>> window_;
    std::map<std::pair<std::string, std::string>, std::int64_t> versions_;
};

}  // namespace tavrin::push
