// The event sink of the core's tests: records every emission and checks each
// one against tests/contracts/events.json (a known name, the payload's type
// and members in their written order, a window the event is meant for), so
// every test that drives a producer also keeps the pages' contract.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/event_sink.h"

namespace tavrin::test {

struct Emitted {
    std::string name;
    shell::json payload;
    std::string target = "*";  // a window's label for emit_to
    bool operator==(const Emitted&) const = default;
};

// Why an emission breaks the contract; none when it keeps it.
std::optional<std::string> contract_breach(const Emitted& emitted);
// The names the contract lists.
std::vector<std::string> contract_event_names();

class RecordingEvents final : public shell::EventSink {
public:
    // A breach fails the running test where the event was sent.
    void emit(const std::string& event, const shell::json& payload) override;
    void emit_to(const std::string& label, const std::string& event, const shell::json& payload) override;

    std::vector<Emitted> all() const;
    std::vector<std::string> names() const;
    // The payloads of one event, in order.
    std::vector<shell::json> payloads(const std::string& name) const;
    // "name payload" with the payload's compact JSON.
    std::vector<std::string> lines() const;
    void clear();

private:
    void add(Emitted emitted);
    mutable std::mutex mutex_;
    std::vector<Emitted> emitted_;
};

}  // namespace tavrin::test
