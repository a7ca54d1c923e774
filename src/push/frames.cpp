#include "push/frames.h"

#include <limits>

#include "lib/json/strict.h"

namespace tavrin::push {
namespace {

using nlohmann::json;

// The DOM parser with a depth bound and an error that keeps only the byte
// offset (the parser's own message quotes the input, which may hold tokens).
class SafeSax : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<json>;
    explicit SafeSax(json& out) : Base(out, false) {}

    bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
    bool end_object() { --depth_; return Base::end_object(); }
    bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
    bool end_array() { --depth_; return Base::end_array(); }
    template <class Exception>
    bool parse_error(std::size_t byte, const std::string& /*last_token*/, const Exception& /*ex*/) {
        failed = true;
        error_byte = byte;
        return false;
    }

    bool failed = false;
    bool too_deep = false;
    std::size_t error_byte = 0;

private:
    bool enter() {
        if (++depth_ > ::tavrin::json::kMaxDepth) {
            failed = too_deep = true;
            return false;
        }
        return true;
    }
    std::size_t depth_ = 0;
};

Result<json> parse_lenient(std::string_view text) {
    json out;
    SafeSax sax(out);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok && !sax.failed) return out;
    if (sax.too_deep) return Error("invalid JSON: nested too deeply");
    return Error("invalid JSON: syntax error at byte " + std::to_string(sax.error_byte));
}

std::string text_or_empty(const json& obj, const char* name) {
    auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optional_text(const json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Message read_message(const json& obj) {
    Message m;
    m.channel = text_or_empty(obj, "channel");
    m.type = text_or_empty(obj, "type");
    if (auto it = obj.find("payload"); it != obj.end()) m.payload = *it;
    if (auto it = obj.find("seq"); it != obj.end() && it->is_number_unsigned()) m.seq = it->get<std::uint64_t>();
    m.event_id = optional_text(obj, "event_id");
    m.aggregate_id = optional_text(obj, "aggregate_id");
    if (auto it = obj.find("aggregate_version"); it != obj.end()) {
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            m.aggregate_version = it->get<std::int64_t>();
        } else if (it->is_number_unsigned() &&
                   it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            m.aggregate_version = static_cast<std::int64_t>(it->get<std::uint64_t>());
        }
    }
    return m;
}

// Member readers for the typed messages: errors in the style
// "missing field `x`" / "invalid type for `x`: expected ...".
class Members {
public:
    explicit Members(const json& obj) : obj_(obj) {}

    Result<std::string> text(const char* name) const {
        auto it = obj_.find(name);
        if (it == obj_.end()) return missing(name);
        if (!it->is_string()) return invalid(name, "a string");
        return it->get<std::string>();
    }
    Result<std::optional<std::string>> optional_text(const char* name) const {
        auto it = obj_.find(name);
        if (it == obj_.end() || it->is_null()) return std::optional<std::string>();
        if (!it->is_string()) return invalid(name, "a string");
        return std::optional<std::string>(it->get<std::string>());
    }
    Result<std::int64_t> i64(const char* name) const {
        auto it = obj_.find(name);
        if (it == obj_.end()) return missing(name);
        if (it->is_number_unsigned()) {
            if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return invalid(name, "an i64");
            return static_cast<std::int64_t>(it->get<std::uint64_t>());
        }
        if (!it->is_number_integer()) return invalid(name, "an i64");
        return it->get<std::int64_t>();
    }
    Result<std::optional<std::uint32_t>> optional_u32(const char* name) const {
        auto it = obj_.find(name);
        if (it == obj_.end() || it->is_null()) return std::optional<std::uint32_t>();
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return invalid(name, "a u32");
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(it->get<std::uint64_t>()));
    }
    Result<std::uint32_t> u32(const char* name) const {
        if (obj_.find(name) == obj_.end()) return missing(name);
        auto v = optional_u32(name);
        if (!v) return v.error();
        if (!*v) return invalid(name, "a u32");  // null
        return **v;
    }
    Result<bool> flag_or_false(const char* name) const {
        auto it = obj_.find(name);
        if (it == obj_.end()) return false;
        if (!it->is_boolean()) return invalid(name, "a boolean");
        return it->get<bool>();
    }

private:
    static Error missing(const char* name) { return Error(std::string("missing field `") + name + "`"); }
    static Error invalid(const char* name, const char* expected) {
        return Error(std::string("invalid type for `") + name + "`: expected " + expected);
    }
    const json& obj_;
};

#define TRY_MEMBER(var, expr) \
    auto var = (expr);        \
    if (!var) return var.error()

Result<ServerMsg> decode_session_active(const Members& m) {
    TRY_MEMBER(lesson, m.text("lessonId"));
    TRY_MEMBER(name, m.text("lessonName"));
    TRY_MEMBER(room, m.text("roomName"));
    TRY_MEMBER(url, m.text("wsUrl"));
    TRY_MEMBER(token, m.text("token"));
    TRY_MEMBER(exp, m.i64("expiresAt"));
    TRY_MEMBER(identity, m.text("participantIdentity"));
    TRY_MEMBER(upgrade, m.flag_or_false("upgradeRequired"));
    return ServerMsg(SessionActive{*lesson, *name, *room, *url, *token, *exp, *identity, *upgrade});
}

Result<ServerMsg> decode_control_request(const Members& m) {
    TRY_MEMBER(lesson, m.text("lessonId"));
    TRY_MEMBER(user, m.text("controllerUserId"));
    TRY_MEMBER(name, m.text("controllerName"));
    TRY_MEMBER(request, m.text("requestId"));
    TRY_MEMBER(timeout, m.u32("timeoutSec"));
    return ServerMsg(ControlRequest{*lesson, *user, *name, *request, *timeout});
}

Result<ServerMsg> decode_control_revoke(const Members& m) {
    TRY_MEMBER(lesson, m.text("lessonId"));
    TRY_MEMBER(reason, m.text("reason"));
    TRY_MEMBER(request, m.optional_text("requestId"));
    TRY_MEMBER(control, m.optional_text("controlSessionId"));
    return ServerMsg(ControlRevoke{*lesson, *reason, *request, *control});
}

Result<ServerMsg> decode_device_command(const Members& m) {
    TRY_MEMBER(lesson, m.text("lessonId"));
    TRY_MEMBER(command, m.text("commandId"));
    TRY_MEMBER(action, m.text("action"));
    TRY_MEMBER(display, m.optional_u32("displayId"));
    return ServerMsg(DeviceCommand{*lesson, *command, *action, *display});
}

#undef TRY_MEMBER

}  // namespace

std::string device_channel(const Uuid& device_id) { return "device:" + device_id.to_string(); }

Result<ServerFrame> parse_server_frame(std::string_view text) {
    auto doc = parse_lenient(text);
    if (!doc) return doc.error();
    const json& v = *doc;
    if (!v.is_object()) return ServerFrame(UnknownFrame{});
    auto op = v.find("op");
    if (op == v.end() || !op->is_string()) return ServerFrame(UnknownFrame{});
    const auto& name = op->get_ref<const std::string&>();
    if (name == "hello") return ServerFrame(Hello{});
    if (name == "ping") return ServerFrame(Ping{});
    if (name == "gap") return ServerFrame(Gap{text_or_empty(v, "channel")});
    if (name == "error") return ServerFrame(FrameError{text_or_empty(v, "type_uri"), text_or_empty(v, "detail")});
    if (name == "message") return ServerFrame(read_message(v));
    return ServerFrame(UnknownFrame{name});
}

Result<ServerMsg> decode_server_msg(const Message& frame) {
    json obj = frame.payload.is_object() ? frame.payload : json::object();
    obj["type"] = frame.type;
    Members m(obj);
    const std::string& type = frame.type;
    if (type == "session_active") return decode_session_active(m);
    if (type == "session_ended") {
        auto lesson = m.text("lessonId");
        if (!lesson) return lesson.error();
        return ServerMsg(SessionEnded{*lesson});
    }
    if (type == "control_request") return decode_control_request(m);
    if (type == "control_revoke") return decode_control_revoke(m);
    if (type == "device_command") return decode_device_command(m);
    return Error("unknown variant `" + type +
                 "`, expected one of `session_active`, `session_ended`, `control_request`, `control_revoke`, "
                 "`device_command`");
}

Result<std::string> encode_client_msg(std::string_view channel, const ClientMsg& msg) {
    // nlohmann::json keeps object members in a std::map: byte order of names,
    // at every depth.
    json tree = json::object();
    if (const auto* p = std::get_if<Presence>(&msg)) {
        tree["type"] = "presence";
        tree["state"] = p->state;
        if (p->app_version) tree["appVersion"] = *p->app_version;
    } else {
        const auto& d = std::get<DiagReport>(msg);
        tree["type"] = "diag_report";
        tree["lessonId"] = d.lesson_id;
        tree["commandId"] = d.command_id;
        tree["report"] = d.report;
    }
    std::string type = tree["type"].is_string() ? tree["type"].get<std::string>() : std::string();
    tree.erase("type");
    json envelope = json::object();
    envelope["op"] = "send";
    envelope["channel"] = std::string(channel);
    envelope["type"] = type;
    envelope["payload"] = std::move(tree);
    try {
        return envelope.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception&) {
        return Error("client message cannot be written as JSON (invalid UTF-8 text)");
    }
}

std::string subscribe_frame(std::string_view channel) {
    json frame = {{"op", "subscribe"}, {"channel", std::string(channel)}};
    return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string pong_frame() { return R"({"op":"pong"})"; }

}  // namespace tavrin::push
