#include "consent/consent_state.h"

#include "lib/log/format.h"

namespace tavrin::consent {
namespace {

class Dump {
public:
    explicit Dump(std::string_view name) : out_(name) {}
    // Ids and names come from the platform: cut as a log line carries them.
    Dump& text(std::string_view name, std::string_view value) {
        open(name);
        log::append_debug_string(out_, log::cut_id(value));
        return *this;
    }
    Dump& number(std::string_view name, std::uint64_t value) {
        open(name);
        out_ += std::to_string(value);
        return *this;
    }
    std::string done() {
        out_ += " }";
        return std::move(out_);
    }

private:
    void open(std::string_view name) {
        out_ += first_ ? " { " : ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
    }
    std::string out_;
    bool first_ = true;
};

struct Describe {
    std::string operator()(const Idle&) const { return "Idle"; }
    std::string operator()(const Requested& s) const {
        return Dump("Requested")
            .text("request_id", s.request_id)
            .text("controller_user_id", s.controller_user_id)
            .text("controller_name", s.controller_name)
            .text("session_id", s.session_id)
            .number("expires_at_ms", s.expires_at_ms)
            .done();
    }
    std::string operator()(const Granting& s) const {
        return Dump("Granting")
            .text("request_id", s.request_id)
            .text("controller_user_id", s.controller_user_id)
            .text("controller_name", s.controller_name)
            .text("session_id", s.session_id)
            .done();
    }
    std::string operator()(const Active& s) const {
        return Dump("Active")
            .text("control_session_id", s.control_session_id)
            .text("request_id", s.request_id)
            .text("controller_user_id", s.controller_user_id)
            .text("session_id", s.session_id)
            .done();
    }
};

}  // namespace

// A new state without an overload in Describe fails to compile here.
std::string describe(const ConsentState& state) { return std::visit(Describe{}, state); }

std::string_view state_name(const ConsentState& state) {
    // Must follow the order of the alternatives in ConsentState: Granting has index 2 and gives
    // "granting". Reordering the variant alone would still compile and return wrong names.
    static constexpr std::string_view kNames[] = {"idle", "requested", "granting", "active"};
    return kNames[state.index()];
}

}  // namespace tavrin::consent
