/*
 * Replaces real input with a journal: each engine call becomes one text line, and the journal
 * decides from its list of failures whether that call succeeds. Tests set the failures and read
 * the lines back. Engines come from factory() and share the journal, so the lines of several
 * engines stand in one list in the order they were recorded.
 */
#include "platform/fake/fake_input_engine.h"

#include "lib/core/utf8.h"

namespace tavrin::platform::fake {
namespace {

std::string_view direction_name(Direction d) {
    switch (d) {
        case Direction::Press: return "press";
        case Direction::Release: return "release";
        case Direction::Click: return "click";
    }
    return "?";
}

std::string utf8_of(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

}  // namespace

std::vector<std::string> InputJournal::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

std::vector<std::string> InputJournal::take() {
    std::lock_guard lock(mu_);
    // Reading and emptying happen under one lock, so a line recorded meanwhile is not lost.
    return std::exchange(calls_, {});
}

void InputJournal::fail(std::string prefix, std::string text) {
    std::lock_guard lock(mu_);
    // Failures add up and stay until clear_failures; an empty prefix matches every line.
    failures_.emplace_back(std::move(prefix), std::move(text));
}

void InputJournal::clear_failures() {
    std::lock_guard lock(mu_);
    failures_.clear();
}

void InputJournal::refuse_engine(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    refuse_ = std::move(text);
}

void InputJournal::set_desktop(VirtualDesktop desk) {
    std::lock_guard lock(mu_);
    desk_ = desk;
}

void InputJournal::set_pointer(std::optional<Point> pointer) {
    std::lock_guard lock(mu_);
    pointer_ = pointer;
}

int InputJournal::engines_created() const {
    std::lock_guard lock(mu_);
    return created_;
}

VirtualDesktop InputJournal::desktop() const {
    std::lock_guard lock(mu_);
    return desk_;
}

std::optional<Point> InputJournal::pointer() const {
    std::lock_guard lock(mu_);
    return pointer_;
}

Status InputJournal::record(std::string line) {
    std::lock_guard lock(mu_);
    // Stored before the failure check, so a failing call is in the journal too. With the prefix
    // "button press", "button press left" fails and "button release left" succeeds; the first
    // matching entry gives the text.
    calls_.push_back(line);
    for (const auto& [prefix, text] : failures_) {
        if (line.starts_with(prefix)) return make_error(text);
    }
    return {};
}

std::function<Result<std::unique_ptr<InputEngine>>()> InputJournal::factory() {
    // The closure shares ownership of the journal, which must itself be held by a shared_ptr, or
    // shared_from_this throws.
    return [self = shared_from_this()]() -> Result<std::unique_ptr<InputEngine>> {
        {
            std::lock_guard lock(self->mu_);
            if (self->refuse_) return make_error(*self->refuse_);
            // Refused attempts are not counted.
            ++self->created_;
        }
        return std::unique_ptr<InputEngine>(std::make_unique<FakeInputEngine>(self));
    };
}

// A destructor cannot report failure, so a failure set for this line has no effect.
FakeInputEngine::~FakeInputEngine() { (void)journal_->record("destroyed"); }

Status FakeInputEngine::move_to(Point pixel) {
    return journal_->record("move " + std::to_string(pixel.x) + "," + std::to_string(pixel.y));
}

Status FakeInputEngine::button(MouseButton button, Direction direction) {
    const char* name = button == MouseButton::Left ? "left" : button == MouseButton::Middle ? "middle" : "right";
    return journal_->record("button " + std::string(direction_name(direction)) + " " + name);
}

Status FakeInputEngine::scroll(std::int32_t notches, Axis axis) {
    return journal_->record(std::string("scroll ") + (axis == Axis::Vertical ? "vertical " : "horizontal ") +
                            std::to_string(notches));
}

Status FakeInputEngine::key(Key key, Direction direction) {
    // A named key is written by its name and a character as UTF-8, so pressing 'a' gives "key
    // press a".
    const std::string name = std::holds_alternative<NamedKey>(key) ? std::string(key_name(std::get<NamedKey>(key)))
                                                                    : utf8_of(std::get<char32_t>(key));
    return journal_->record("key " + std::string(direction_name(direction)) + " " + name);
}

Status FakeInputEngine::text(std::string_view utf8) { return journal_->record("text " + std::string(utf8)); }

Status FakeInputEngine::release_held() { return journal_->record("release_held"); }

}  // namespace tavrin::platform::fake
