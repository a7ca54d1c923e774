/*
 * Converts push text to typed values and back in two incoming stages. `parse_server_frame` sorts
 * the text by its "op" and is tolerant of odd members; a `Message` that comes out of it is then
 * passed to `decode_server_msg`, which picks a decoder by the message type and is strict about the
 * payload. The outgoing side wraps a client message in a "send" envelope or builds the small
 * subscribe and pong frames. No state is kept between calls.
 */
#include "push/frames.h"

#include <limits>

#include "lib/json/lenient.h"
#include "lib/json/reader.h"

namespace tavrin::push {
namespace {

using nlohmann::json;

// The frame's own members are read forgivingly: a missing member or one of
// another type gives the default, which the shared member reader never does.
std::string text_or_empty(const json& obj, const char* name) {
    auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unlike `text_or_empty`, this keeps "missing or not a string" apart from a string that is empty.
std::optional<std::string> optional_text(const json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Cannot reject a message: each member that does not fit keeps its default, and the payload is
// taken whatever its JSON type, to be judged later by `decode_server_msg`.
Message read_message(const json& obj) {
    Message m;
    m.channel = text_or_empty(obj, "channel");
    m.type = text_or_empty(obj, "type");
    if (auto it = obj.find("payload"); it != obj.end()) m.payload = *it;
    // A negative or fractional number is not unsigned and leaves `seq` at 0, the same value as a
    // missing one.
    if (auto it = obj.find("seq"); it != obj.end() && it->is_number_unsigned()) m.seq = it->get<std::uint64_t>();
    m.event_id = optional_text(obj, "event_id");
    m.aggregate_id = optional_text(obj, "aggregate_id");
    if (auto it = obj.find("aggregate_version"); it != obj.end()) {
        // nlohmann::json's `is_number_integer` is also true for unsigned values, so both tests are
        // needed to pick out the signed ones, which always fit. An unsigned value is taken up to
        // 9223372036854775807; one more than that leaves the version empty instead of wrapping to
        // a negative number.
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            m.aggregate_version = it->get<std::int64_t>();
        } else if (it->is_number_unsigned() &&
                   it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            m.aggregate_version = static_cast<std::int64_t>(it->get<std::uint64_t>());
        }
    }
    return m;
}

// Members of a message's payload: JSON integers only, and a required text
// that is missing or null fails the decoding.
using Members = ::tavrin::json::ObjectReader;

// "upgradeRequired": false when missing; null or anything but a boolean fails.
Result<bool> flag_or_false(const Members& m, const char* name) {
    // The order matters: indexing a const object with a missing name is undefined in
    // nlohmann::json, so `contains` has to come before `[name]`.
    if (!m.value().contains(name)) return false;
    if (m.value()[name].is_null()) return Error(std::string("member `") + name + "`: expected boolean");
    return m.boolean(name);
}

// Declares `var` in the calling function and returns its error at once, so the first bad member in
// the order of the lines is the one reported. It expands to several statements and therefore
// cannot be the body of an `if` without braces.
#define TRY_MEMBER(var, expr) \
    auto var = (expr);        \
    if (!var) return var.error()

Result<ServerMsg> decode_session_active(const Members& m) {
    TRY_MEMBER(lesson, m.string("lessonId"));
    TRY_MEMBER(name, m.string("lessonName"));
    TRY_MEMBER(room, m.string("roomName"));
    TRY_MEMBER(url, m.string("wsUrl"));
    TRY_MEMBER(token, m.string("token"));
    TRY_MEMBER(exp, m.i64("expiresAt"));
    TRY_MEMBER(identity, m.string("participantIdentity"));
    TRY_MEMBER(upgrade, flag_or_false(m, "upgradeRequired"));
    return ServerMsg(SessionActive{*lesson, *name, *room, *url, *token, *exp, *identity, *upgrade});
}

Result<ServerMsg> decode_control_request(const Members& m) {
    TRY_MEMBER(lesson, m.string("lessonId"));
    TRY_MEMBER(user, m.string("controllerUserId"));
    TRY_MEMBER(name, m.string("controllerName"));
    TRY_MEMBER(request, m.string("requestId"));
    TRY_MEMBER(timeout, m.u32("timeoutSec"));
    return ServerMsg(ControlRequest{*lesson, *user, *name, *request, *timeout});
}

Result<ServerMsg> decode_control_revoke(const Members& m) {
    TRY_MEMBER(lesson, m.string("lessonId"));
    TRY_MEMBER(reason, m.string("reason"));
    TRY_MEMBER(request, m.optional<std::string>("requestId"));
    TRY_MEMBER(control, m.optional<std::string>("controlSessionId"));
    return ServerMsg(ControlRevoke{*lesson, *reason, *request, *control});
}

Result<ServerMsg> decode_device_command(const Members& m) {
    TRY_MEMBER(lesson, m.string("lessonId"));
    TRY_MEMBER(command, m.string("commandId"));
    TRY_MEMBER(action, m.string("action"));
    TRY_MEMBER(display, m.optional<std::uint32_t>("displayId"));
    return ServerMsg(DeviceCommand{*lesson, *command, *action, *display});
}

#undef TRY_MEMBER

}  // namespace

std::string device_channel(const Uuid& device_id) { return "device:" + device_id.to_string(); }

// Valid JSON that is not an object, or has no text "op", is not an error: it becomes an
// `UnknownFrame` with an empty op. An op that is text but not listed here is kept in the
// `UnknownFrame` so that the caller can name it.
Result<ServerFrame> parse_server_frame(std::string_view text) {
    auto doc = ::tavrin::json::parse_lenient(text);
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
    // Works on a copy. A payload that is null or not an object is read as {}, so a "session_ended"
    // without payload fails on its missing "lessonId" and not on the payload's type.
    json obj = frame.payload.is_object() ? frame.payload : json::object();
    // The frame's type replaces a "type" member that the payload may carry itself.
    obj["type"] = frame.type;
    Members m(obj, "payload", ::tavrin::json::Integers::Exact);
    const std::string& type = frame.type;
    if (type == "session_active") return decode_session_active(m);
    if (type == "session_ended") {
        auto lesson = m.string("lessonId");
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
        // `std::get` throws for any other alternative, so a type added to `ClientMsg` needs a
        // branch of its own before this one.
        const auto& d = std::get<DiagReport>(msg);
        tree["type"] = "diag_report";
        tree["lessonId"] = d.lesson_id;
        tree["commandId"] = d.command_id;
        tree["report"] = d.report;
    }
    // The type moves from the message up to the envelope, and must be read before the erase. A
    // presence with state "x" and no version on channel "c" becomes
    // {"channel":"c","op":"send","payload":{"state":"x"},"type":"presence"}.
    std::string type = tree["type"].is_string() ? tree["type"].get<std::string>() : std::string();
    tree.erase("type");
    json envelope = json::object();
    envelope["op"] = "send";
    envelope["channel"] = std::string(channel);
    envelope["type"] = type;
    envelope["payload"] = std::move(tree);
    try {
        // The strict handler throws on text that is not UTF-8; the catch turns that into an error
        // result, so nothing is sent with altered text.
        return envelope.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception&) {
        return Error("client message cannot be written as JSON (invalid UTF-8 text)");
    }
}

std::string subscribe_frame(std::string_view channel) {
    json frame = {{"op", "subscribe"}, {"channel", std::string(channel)}};
    // Bad UTF-8 in the channel is written as the replacement character here, because this function
    // has no way to report an error.
    return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string pong_frame() { return R"({"op":"pong"})"; }

}  // namespace tavrin::push
