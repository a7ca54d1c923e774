#include <gtest/gtest.h>

#include "push/events.h"
#include "push/frames.h"
#include "lessons/cache.h"
#include "lib/json/writer.h"

namespace tavrin::push {
namespace {

// Maps the active variant alternative to a name by its index. The names must stay in the order of
// the alternatives in ServerFrame, and a new alternative needs its name at the same position, or
// the lookup gives a wrong name or reads past the array.
std::string op_of(const ServerFrame& f) {
    static const char* kNames[] = {"Hello", "Ping", "Gap", "Error", "Message", "Unknown"};
    return kNames[f.index()];
}

// Valid JSON that is no known frame is not an error but an UnknownFrame, so the caller can tell a
// newer server from broken text. The op is matched with its case, and its text is kept only when
// it is a string: "PING" is kept, 5 leaves it empty.
TEST(ParseServerFrame, KindsAndDefaults) {
    struct Case {
        const char* name;
        const char* text;
        const char* kind;
        std::string unknown_op;
    } cases[] = {
        {"hello", R"({"op":"hello"})", "Hello", ""},
        {"ping", R"({"op":"ping"})", "Ping", ""},
        {"upper-case PING is unknown", R"({"op":"PING"})", "Unknown", "PING"},
        {"numeric op", R"({"op":5})", "Unknown", ""},
        {"array", R"([1,2])", "Unknown", ""},
        {"no op", R"({"x":1})", "Unknown", ""},
        {"gap", R"({"op":"gap"})", "Gap", ""},
        {"message", R"({"op":"message"})", "Message", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = parse_server_frame(c.text);
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(op_of(*f), c.kind);
        // Only unknown frames carry an op text; for the other kinds the empty unknown_op in the
        // table is not looked at.
        if (auto* u = std::get_if<UnknownFrame>(&*f)) { EXPECT_EQ(u->op, c.unknown_op); }
    }
}

TEST(ParseServerFrame, MemberDefaultsAndRanges) {
    // One member of the wrong type does not spoil the frame: detail is a number and reads as
    // empty, while type_uri beside it is kept.
    auto err = parse_server_frame(R"({"op":"error","type_uri":"t","detail":7})");
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(std::get<FrameError>(*err).type_uri, "t");
    EXPECT_EQ(std::get<FrameError>(*err).detail, "");

    // Values that do not fit fall back to the default instead of failing the frame. seq is
    // unsigned, so -1 gives 0, while 18446744073709551615 (2^64 - 1) must arrive exactly, which a
    // detour through double would round. aggregate_version is signed: 9223372036854775807 is kept,
    // one more gives no value, and 1.0 gives none because it is written as a fraction.
    struct Case {
        const char* name;
        const char* members;
        std::uint64_t seq;
        std::optional<std::int64_t> version;
    } cases[] = {
        {"seq -1", R"("seq":-1)", 0, std::nullopt},
        {"seq 2.5", R"("seq":2.5)", 0, std::nullopt},
        {"seq string", R"("seq":"9")", 0, std::nullopt},
        {"seq max", R"("seq":18446744073709551615)", 18446744073709551615ull, std::nullopt},
        {"version -3", R"("aggregate_version":-3)", 0, -3},
        {"version i64 max", R"("aggregate_version":9223372036854775807)", 0, 9223372036854775807ll},
        {"version above i64", R"("aggregate_version":9223372036854775808)", 0, std::nullopt},
        {"version 1.0", R"("aggregate_version":1.0)", 0, std::nullopt},
        {"version null", R"("aggregate_version":null)", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The members are pasted in as text, so that the parser sees the spelling under test, such
        // as 1.0 or a number above the signed range. No row has a payload or a channel, so their
        // defaults are checked as well.
        auto f = parse_server_frame(std::string(R"({"op":"message",)") + c.members + "}");
        ASSERT_TRUE(f.ok());
        const auto& m = std::get<Message>(*f);
        EXPECT_EQ(m.seq, c.seq);
        EXPECT_EQ(m.aggregate_version, c.version);
        EXPECT_TRUE(m.payload.is_null());
        EXPECT_EQ(m.channel, "");
    }
}

TEST(ParseServerFrame, DuplicatesCountWithTheLastAndErrorsQuoteNothing) {
    // Both levels repeat a member. If the first type "a" counted, decoding would fail as an
    // unknown type; if the first lessonId counted, the result would be "x" instead of "y".
    auto f = parse_server_frame(
        R"({"op":"message","type":"a","type":"session_ended","payload":{"lessonId":"x","lessonId":"y"}})");
    ASSERT_TRUE(f.ok());
    auto msg = decode_server_msg(std::get<Message>(*f));
    ASSERT_TRUE(msg.ok());
    EXPECT_EQ(std::get<SessionEnded>(*msg).lesson_id, "y");

    // The text breaks off inside the token string, so the parser has already read the secret when
    // it fails. The whole error chain is searched, not just the outermost text.
    auto bad = parse_server_frame(R"({"op":"message","token":"SECRET-abc)");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().chain().find("SECRET"), std::string::npos);
}

// Goes straight to the decoder with only type and payload set. The payload must itself be valid
// JSON, because nlohmann's parse throws on anything else.
Result<ServerMsg> decode(const std::string& type, const std::string& payload) {
    Message m;
    m.type = type;
    m.payload = nlohmann::json::parse(payload);
    return decode_server_msg(m);
}

TEST(DecodeServerMsg, RulesOfTheMembers) {
    // Has no outer braces, so that a case can append a member before closing the object. The
    // negative expiresAt is deliberate: it is accepted and checked again at the end of the test.
    const std::string active =
        R"("lessonId":"L","lessonName":"N","roomName":"R","wsUrl":"wss://m","token":"T","expiresAt":-5,"participantIdentity":"P")";
    // error_has is a piece of the expected error, usually the member at fault, and counts only
    // when decoding fails. Null is judged by member: displayId takes it as absent, upgradeRequired
    // refuses it although it may be missing. Unsigned members stop at 32 bits, so 4294967295
    // passes and 4294967296 fails. The control_revoke case carries another type inside its payload
    // and still fails on reason, which shows that the frame's type picks the rules.
    struct Case {
        const char* name;
        std::string type;
        std::string payload;
        bool ok;
        std::string error_has;
    } cases[] = {
        {"active, upgrade missing", "session_active", "{" + active + "}", true, ""},
        {"active, upgrade null", "session_active", "{" + active + R"(,"upgradeRequired":null})", false, "upgradeRequired"},
        {"active, expiresAt fraction", "session_active",
         R"({"lessonId":"L","lessonName":"N","roomName":"R","wsUrl":"u","token":"T","expiresAt":1.5,"participantIdentity":"P"})",
         false, "expiresAt"},
        {"active, first missing member named", "session_active", R"({"token":"T"})", false, "lessonId"},
        {"payload type ignored", "control_revoke", R"({"type":"session_ended","lessonId":"L"})", false, "reason"},
        {"string payload", "session_ended", R"("hello")", false, "lessonId"},
        {"display null", "device_command", R"({"lessonId":"L","commandId":"C","action":"a","displayId":null})", true, ""},
        {"display -1", "device_command", R"({"lessonId":"L","commandId":"C","action":"a","displayId":-1})", false, "displayId"},
        {"display 2^32", "device_command", R"({"lessonId":"L","commandId":"C","action":"a","displayId":4294967296})", false,
         "displayId"},
        {"timeout 30.0", "control_request",
         R"({"lessonId":"L","controllerUserId":"U","controllerName":"N","requestId":"Q","timeoutSec":30.0})", false,
         "timeoutSec"},
        {"timeout max", "control_request",
         R"({"lessonId":"L","controllerUserId":"U","controllerName":"N","requestId":"Q","timeoutSec":4294967295,"x":1})",
         true, ""},
        {"required text null", "session_ended", R"({"lessonId":null})", false, "lessonId"},
        {"unknown type", "hello_there", "{}", false, "device_command"},
        {"empty type", "", "null", false, "session_active"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode(c.type, c.payload);
        EXPECT_EQ(r.ok(), c.ok);
        if (!r.ok()) { EXPECT_NE(r.error().text().find(c.error_has), std::string::npos) << r.error().text(); }
    }
    // A missing upgradeRequired reads as false.
    auto a = decode("session_active", "{" + active + "}");
    ASSERT_TRUE(a.ok());
    EXPECT_FALSE(std::get<SessionActive>(*a).upgrade_required);
    EXPECT_EQ(std::get<SessionActive>(*a).expires_at, -5);
}

TEST(EncodeClientMsg, ExactFrames) {
    const std::string ch = "device:00000000-0000-0000-0000-00000000000a";
    // Members are listed out of order on purpose, uptimeSec before appVersion and z before a. The
    // expected frame has them sorted at both depths, with the non-ASCII letter as plain UTF-8 and
    // not as an escape.
    nlohmann::json report = {{"uptimeSec", 3}, {"appVersion", "0.2.0"}, {"capture", {{"z", 1}, {"a", "ż"}}}};
    // Frames are compared as strings, so member order and spacing count. An absent version leaves
    // its member out; it is not sent as null.
    struct Case {
        const char* name;
        ClientMsg msg;
        std::string frame;
    } cases[] = {
        {"presence", Presence{"online", "0.2.0"},
         R"({"channel":")" + ch + R"(","op":"send","payload":{"appVersion":"0.2.0","state":"online"},"type":"presence"})"},
        {"presence without version", Presence{"online", std::nullopt},
         R"({"channel":")" + ch + R"(","op":"send","payload":{"state":"online"},"type":"presence"})"},
        {"diag report sorted at every depth", DiagReport{"L", "C", report},
         R"({"channel":")" + ch +
             R"(","op":"send","payload":{"commandId":"C","lessonId":"L","report":{"appVersion":"0.2.0","capture":{"a":"ż","z":1},"uptimeSec":3}},"type":"diag_report"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = encode_client_msg(ch, c.msg);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(*out, c.frame);
    }
    EXPECT_EQ(subscribe_frame(ch), R"({"channel":")" + ch + R"(","op":"subscribe"})");
    EXPECT_EQ(pong_frame(), R"({"op":"pong"})");
}

TEST(EventPayloads, MemberOrderAndAbsentMembers) {
    auto w = [](const shell::json& j) { return json::write_ordered(j); };
    EXPECT_EQ(w(to_json(control_revoke_event({"L", "r", std::nullopt, std::nullopt}))), R"({"sessionId":"L","reason":"r"})");
    EXPECT_EQ(w(to_json(control_revoke_event({"L", "r", std::nullopt, "cs"}))),
              R"({"sessionId":"L","reason":"r","controlSessionId":"cs"})");
    EXPECT_EQ(w(to_json(device_command_payload({"L", "C", "a", 0u}))),
              R"({"sessionId":"L","commandId":"C","action":"a","displayId":0})");
    EXPECT_EQ(w(to_json(device_command_payload({"L", "C", "a", std::nullopt}))), R"({"sessionId":"L","commandId":"C","action":"a"})");
    EXPECT_EQ(w(to_json(control_request_event({"L", "U", "N", "Q", 4294967295u}))),
              R"({"sessionId":"L","controllerUserId":"U","controllerName":"N","requestId":"Q","timeoutSec":4294967295})");
    std::string s;
    ASSERT_TRUE(lessons::write_session_json({"id", "n\"", "r", "u", "t", -7, "p"}, s).ok());
    EXPECT_EQ(s, R"({"sessionId":"id","lessonName":"n\"","roomName":"r","livekitUrl":"u","livekitToken":"t","livekitExp":-7,"participantIdentity":"p"})");
}

}  // namespace
}  // namespace tavrin::push
