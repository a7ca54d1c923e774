/*
 * Pins down how JSON payloads are read into input events: which forms are accepted, which defaults
 * fill the gaps, and how each refusal is classed and located. A large table feeds payloads to
 * read_input_event and either inspects the event or compares the error's category and part of its
 * message. The other two tests cover error positions and the lower-level path, where a caller runs
 * the reader itself and must check what follows the value. Numeric limits, duplicates and the
 * array form are tied to exact results, so a change in the reader's strictness shows up here.
 */
#include "input/input_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tavrin::input {
namespace {

// Checks on a read event; empty when the case expects an error.
using Check = std::function<void(const InputEvent&)>;

struct Case {
    const char* name;
    std::string payload;
    // Decides which kind of case this is: with a check the read must succeed, and with nullptr it
    // must fail and the two fields below apply.
    Check check;                                          // success expected
    // In this table Data means JSON whose content does not fit an event, Syntax means text that
    // breaks the reader's JSON rules, and Eof means that the input ended too early.
    ReadErrorCategory category = ReadErrorCategory::Data;  // otherwise
    // Searched for anywhere in the message, so a case need not spell out the whole text.
    const char* message = "";                              // part of the error text
};

template <class E>
const E& as(const InputEvent& e) {
    // On a wrong kind this records the kind found, and std::get then throws, so the checks after
    // it do not run on another type. The result refers into `e` and lives no longer than it.
    EXPECT_TRUE(std::holds_alternative<E>(e)) << "kind " << kind_name(e);
    return std::get<E>(e);
}

TEST(InputEventReader, ReadsKindsDefaultsAndRejectsWhatThePayloadForbids) {
    // Neighbouring rows often mark the two sides of a limit: button 3 is read, though no such
    // button is pressed as itself later, but 256 and -1 do not fit; seq 4294967295 is read and
    // 4294967296 is not. Unknown members are skipped whatever their value, while a known member
    // given twice is an error even if both values agree. An absent paste mode has a default, but
    // an explicit null is refused, unlike `key`, where null and absent mean the same.
    const Case cases[] = {
        {"members in any order, tag in the middle", R"({"seq":3,"ts":4,"y":0.25,"t":"mousemove","x":0.5})",
         [](const InputEvent& e) {
             const auto& m = as<MouseMove>(e);
             // x is written after the tag and y before it, so a reader that kept only what follows
             // the tag would lose y.
             EXPECT_EQ(m.x, 0.5f);
             EXPECT_EQ(m.y, 0.25f);
             EXPECT_EQ(m.seq, 3u);
             EXPECT_EQ(m.ts, 4u);
         }},
        {"integer coordinate reads as float", R"({"t":"mousemove","x":1,"y":0,"seq":0,"ts":0})",
         [](const InputEvent& e) { EXPECT_EQ(as<MouseMove>(e).x, 1.0f); }},
        {"coordinate beyond the float range saturates", R"({"t":"mousemove","x":1e39,"y":-1e39,"seq":0,"ts":0})",
         [](const InputEvent& e) {
             // 1e39 is above the largest float, about 3.4e38, so it becomes infinity instead of an
             // error. Code that uses the coordinates must be ready for that.
             EXPECT_TRUE(std::isinf(as<MouseMove>(e).x));
             EXPECT_LT(as<MouseMove>(e).y, 0);
         }},
        {"missing seq", R"({"t":"mousemove","x":0,"y":0,"ts":1})", nullptr, ReadErrorCategory::Data,
         "missing field `seq`"},
        {"first missing member in declared order", R"({"t":"mousedown","ts":1})", nullptr, ReadErrorCategory::Data,
         "missing field `x`"},
        {"key null and mods absent", R"({"t":"keydown","code":"KeyA","key":null,"seq":1,"ts":2})",
         [](const InputEvent& e) {
             const auto& k = as<KeyDown>(e);
             EXPECT_EQ(k.code, "KeyA");
             // An explicit null reads as no key, the same as leaving the member out, and absent
             // mods mean that no modifier is set.
             EXPECT_FALSE(k.key.has_value());
             EXPECT_EQ(k.mods, Mods{});
         }},
        {"key absent, empty mods", R"({"t":"keyup","code":"Enter","mods":{},"seq":1,"ts":2})",
         [](const InputEvent& e) {
             // The key-up keeps `key` empty instead of filling it from `code`.
             EXPECT_FALSE(as<KeyUp>(e).key.has_value());
             EXPECT_EQ(as<KeyUp>(e).mods, Mods{});
         }},
        {"mods with an extra member", R"({"t":"keydown","code":"KeyC","key":"c","mods":{"ctrl":true,"hyper":1},"seq":1,"ts":2})",
         [](const InputEvent& e) {
             // "hyper" is ignored together with its integer value; the boolean rule in the row for
             // "shift" applies to known members.
             EXPECT_EQ(as<KeyDown>(e).mods, (Mods{.ctrl = true}));
             EXPECT_EQ(as<KeyDown>(e).key, "c");
         }},
        {"mods member twice", R"({"t":"keydown","code":"KeyC","mods":{"ctrl":true,"ctrl":false},"seq":1,"ts":2})",
         nullptr, ReadErrorCategory::Data, "duplicate field `ctrl`"},
        {"mods member not a boolean", R"({"t":"keydown","code":"KeyC","mods":{"shift":1},"seq":1,"ts":2})", nullptr,
         ReadErrorCategory::Data, "invalid type: integer"},
        {"paste without mode is typed", R"({"t":"paste","text":"zażółć","seq":1,"ts":2})",
         [](const InputEvent& e) {
             // Typing is the default, so a payload that says nothing about the mode does not touch
             // the clipboard.
             EXPECT_EQ(as<Paste>(e).mode, PasteMode::Type);
             EXPECT_EQ(as<Paste>(e).text, "zażółć");
         }},
        {"paste mode clipboard", R"({"t":"paste","text":"x","mode":"clipboard","seq":1,"ts":2})",
         [](const InputEvent& e) { EXPECT_EQ(as<Paste>(e).mode, PasteMode::Clipboard); }},
        {"paste mode names are case-sensitive", R"({"t":"paste","text":"x","mode":"Clipboard","seq":1,"ts":2})",
         nullptr, ReadErrorCategory::Data, "unknown variant"},
        {"paste mode null", R"({"t":"paste","text":"x","mode":null,"seq":1,"ts":2})", nullptr,
         ReadErrorCategory::Data, "invalid type: null"},
        {"button 3 is read", R"({"t":"mouseup","x":0,"y":0,"button":3,"seq":1,"ts":2})",
         [](const InputEvent& e) { EXPECT_EQ(as<MouseUp>(e).button, 3); }},
        {"button 256", R"({"t":"mouseup","x":0,"y":0,"button":256,"seq":1,"ts":2})", nullptr,
         ReadErrorCategory::Data, "invalid value"},
        {"button -1", R"({"t":"mouseup","x":0,"y":0,"button":-1,"seq":1,"ts":2})", nullptr,
         ReadErrorCategory::Data, "invalid value"},
        {"seq beyond 32 bits", R"({"t":"release_keys","seq":4294967296,"ts":2})", nullptr, ReadErrorCategory::Data,
         "invalid value"},
        {"seq with a fraction", R"({"t":"release_keys","seq":1.5,"ts":2})", nullptr, ReadErrorCategory::Data,
         "invalid type: floating point number"},
        {"largest ts", R"({"t":"consent_revoke","seq":4294967295,"ts":18446744073709551615})",
         [](const InputEvent& e) {
             EXPECT_EQ(as<ConsentRevoke>(e).seq, 4294967295u);
             // This is 2^64 - 1, which a double cannot hold exactly, so the value has to be read
             // as an integer all the way.
             EXPECT_EQ(as<ConsentRevoke>(e).ts, 18446744073709551615u);
         }},
        {"negative ts", R"({"t":"consent_revoke","seq":1,"ts":-1})", nullptr, ReadErrorCategory::Data,
         "invalid value"},
        {"kind names are case-sensitive", R"({"t":"MouseMove","x":0,"y":0,"seq":1,"ts":2})", nullptr,
         ReadErrorCategory::Data, "unknown variant, expected one of `mousemove`, `mousedown`"},
        {"two tags naming the same kind", R"({"t":"wheel","t":"wheel","dx":0,"dy":1,"seq":1,"ts":2})", nullptr,
         ReadErrorCategory::Data, "duplicate field `t`"},
        {"tag not a string", R"({"t":5,"seq":1,"ts":2})", nullptr, ReadErrorCategory::Data, "invalid type: integer"},
        {"no tag", R"({"x":0,"y":0,"seq":1,"ts":2})", nullptr, ReadErrorCategory::Data, "missing field `t`"},
        {"unknown member ignored", R"({"t":"quality","level":"sharp","foo":[1,{"a":2}],"seq":1,"ts":2})",
         [](const InputEvent& e) { EXPECT_EQ(as<Quality>(e).level, "sharp"); }},
        {"kind member twice", R"({"t":"mousemove","x":0,"x":1,"y":0,"seq":1,"ts":2})", nullptr,
         ReadErrorCategory::Data, "duplicate field `x`"},
        {"array form", R"(["mousemove",0.5,0.5,7,1])",
         [](const InputEvent& e) {
             // The array holds the tag first and then the members in declared order: x, y, seq,
             // ts. The length in the errors counts the tag too: a mousemove needs 5 elements and a
             // release_keys 3, so 4 is wrong for both.
             const auto& m = as<MouseMove>(e);
             EXPECT_EQ(m.x, 0.5f);
             EXPECT_EQ(m.seq, 7u);
             EXPECT_EQ(m.ts, 1u);
         }},
        {"array form missing element", R"(["mousemove",0.5,0.5,7])", nullptr, ReadErrorCategory::Data,
         "invalid length 4"},
        {"array form surplus element", R"(["release_keys",1,2,3])", nullptr, ReadErrorCategory::Data,
         "invalid length 4"},
        {"a string is not an event", R"("mousemove")", nullptr, ReadErrorCategory::Data, "invalid type: string"},
        {"null is not an event", "null", nullptr, ReadErrorCategory::Data, "invalid type: null"},
        {"empty payload", "  \n ", nullptr, ReadErrorCategory::Eof, "EOF"},
        {"cut off object", R"({"t":"wheel","dx":)", nullptr, ReadErrorCategory::Eof, "EOF"},
        {"broken JSON", R"({"t":"wheel" "dx":1})", nullptr, ReadErrorCategory::Syntax, "expected `,` or `}`"},
        {"trailing text", R"({"t":"release_keys","seq":1,"ts":2} x)", nullptr, ReadErrorCategory::Syntax,
         "trailing characters"},
        {"trailing white space", "{\"t\":\"release_keys\",\"seq\":1,\"ts\":2}\r\n\t ",
         [](const InputEvent& e) { EXPECT_EQ(kind_name(e), "release_keys"); }},
        {"escaped text", R"({"t":"paste","text":"a\u0105\ud83d\ude00\n","seq":1,"ts":2})",
         [](const InputEvent& e) { EXPECT_EQ(as<Paste>(e).text, "a\xC4\x85\xF0\x9F\x98\x80\n"); }},
        {"lone surrogate", R"({"t":"paste","text":"\udc00","seq":1,"ts":2})", nullptr, ReadErrorCategory::Syntax,
         "surrogate"},
        {"invalid UTF-8 in a text", "{\"t\":\"paste\",\"text\":\"\xC3\x28\",\"seq\":1,\"ts\":2}", nullptr,
         ReadErrorCategory::Syntax, "invalid unicode"},
        {"leading zero", R"({"t":"release_keys","seq":01,"ts":2})", nullptr, ReadErrorCategory::Syntax,
         "invalid number"},
        {"nesting bounded", std::string(200, '[') + std::string(200, ']'), nullptr, ReadErrorCategory::Syntax,
         "recursion limit"},
    };
    for (const auto& c : cases) {
        // The table runs inside one test, so a failing ASSERT ends it and the later cases do not
        // run; this trace names the case that stopped it.
        SCOPED_TRACE(c.name);
        auto read = read_input_event(c.payload);
        // A std::function made from nullptr tests false, which is how the error cases get to the
        // other branch.
        if (c.check) {
            ASSERT_TRUE(read.ok()) << read.error().text();
            c.check(read.value());
        } else {
            ASSERT_FALSE(read.ok()) << "read as " << kind_name(read.value());
            EXPECT_EQ(read.error().category, c.category) << read.error().text();
            EXPECT_NE(read.error().message.find(c.message), std::string::npos) << read.error().message;
        }
    }
}

TEST(InputEventReader, ErrorsGivePositionButNeverQuoteTheInput) {
    // Lines and columns count from 1, and the column starts again on each line.
    struct PositionCase {
        const char* name;
        std::string payload;
        std::size_t line;
        std::size_t column;
    };
    // In the first payload the opening brace, the tag's name and the colon take 5 columns, and the
    // quoted 16-letter value ends at 23. In the second, the question mark is the ninth character
    // of its line, counting the two leading spaces. In the third, a missing member can only be
    // known at the closing brace, column 20.
    const PositionCase cases[] = {
        // Stops right after the unknown tag's value.
        {"unknown tag", R"({"t":"secret-token-abc","x":1})", 1, 23},
        {"second line", "{\"t\":\"wheel\",\n  \"dx\": ?}", 2, 9},
        {"missing member at the closing brace", "{\"t\":\"wheel\",\"dx\":1}", 1, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_input_event(c.payload);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().line, c.line);
        EXPECT_EQ(read.error().column, c.column);
        // Payloads can carry typed or pasted text, so an error that quoted its input would carry
        // that text along. The unknown tag in the first case is the one that puts this to the
        // test.
        EXPECT_EQ(read.error().text().find("secret"), std::string::npos);
    }
}

TEST(InputEventReader, CallerChecksWhatFollowsTheValue) {
    const std::string first = R"({"t":"release_keys","seq":9,"ts":2})";
    const std::string payload = first + R"({"t":"x"})";
    JsonReader reader(payload);
    // Reads one value and stops after its closing brace, so the second object is no error yet; a
    // caller that wants nothing else in the payload has to ask finish().
    auto event = deserialize_input_event(reader);
    ASSERT_TRUE(event.ok()) << event.error().text();
    EXPECT_EQ(event_seq(event.value()), 9u);
    auto trailing = reader.finish();
    ASSERT_TRUE(trailing.has_value());
    EXPECT_EQ(trailing->category, ReadErrorCategory::Syntax);
    // The first object is 35 characters long, so the error points at column 36, the first
    // character that does not belong to it.
    EXPECT_EQ(trailing->column, first.size() + 1);
}

}  // namespace
}  // namespace tavrin::input
