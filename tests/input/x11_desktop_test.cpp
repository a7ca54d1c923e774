// Injection and clipboard against the real X server the runner provides.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <poll.h>
#include <unistd.h>
#include <vector>

#include "input/input_thread.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "support/desktop_options.h"
#include "support/eventually.h"

#include "x11_witness.h"
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

namespace tavrin::input {
namespace {

using namespace std::chrono_literals;

using test::desktop_options;

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "needs an X server (DISPLAY is not set)";
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        rect = {0, 0, static_cast<std::uint32_t>(DisplayWidth(d, 0)), static_cast<std::uint32_t>(DisplayHeight(d, 0))};
        XCloseDisplay(d);
    }
    // The fraction that maps to pixel `p` on an axis of `size` pixels.
    static float at(int p, std::uint32_t size) { return static_cast<float>(p) / static_cast<float>(size); }

    DisplayRect rect;
};

TEST_F(X11Desktop, InjectedInputReachesAnotherClient) {
    Witness witness;
    auto input = start_input_thread(desktop_options(), std::make_shared<diag::PipelineStats>());
    const float x = at(250, rect.width), y = at(200, rect.height);
    (void)input->inject(MouseMove{x, y, 1, 0}, rect);
    (void)input->inject(MouseDown{x, y, 0, 2, 0}, rect);
    (void)input->inject(MouseUp{x, y, 0, 3, 0}, rect);
    (void)input->inject(Wheel{0, 1.5f, 4, 0}, rect);
    (void)input->inject(KeyDown{"KeyA", "a", {}, 5, 0}, rect);
    (void)input->inject(KeyUp{"KeyA", "a", {}, 6, 0}, rect);
    (void)input->inject(KeyDown{"Digit1", std::nullopt, {}, 7, 0}, rect);
    (void)input->inject(KeyUp{"Digit1", std::nullopt, {}, 8, 0}, rect);
    (void)input->inject(Paste{" zażółć €", PasteMode::Type, 9, 0}, rect);

    const std::string want_typed = "a1 zażółć €";
    witness.collect([&] { return witness.typed.size() >= want_typed.size(); });
    EXPECT_EQ(witness.typed, want_typed);
    // Every button event moves the pointer there first.
    const std::vector<std::string> want_pointer = {"motion 250,200",     "motion 250,200",   "press 1 at 250,200",
                                                   "motion 250,200",     "release 1 at 250,200",
                                                   "press 5 at 250,200", "release 5 at 250,200"};
    EXPECT_EQ(witness.pointer, want_pointer);
    EXPECT_EQ(input->cursor_position(), (platform::Point{250, 200}));
    input->end_session();
}

// More distinct characters than the layout has spare keycodes, so spares
// are bound again while the client still has older events to decode.
TEST_F(X11Desktop, TypedTextReachesAClientThatLagsBehind) {
    Witness witness;
    auto input = start_input_thread(desktop_options(), std::make_shared<diag::PipelineStats>());
    const std::string text = "αβγδεζηθικλμνξοπρστυφχψω абвгдежзийклмнопрст ĄĘŚŻŹĆŃÓŁ";
    (void)input->inject(Paste{text, PasteMode::Type, 1, 0}, rect);
    witness.collect([&] { return witness.typed.size() >= text.size(); }, 150ms);
    EXPECT_EQ(witness.typed, text);
    input->end_session();
}

// Keycode bindings a run of ours left behind (it ended before restoring
// them) are listed on the root window; the next run takes them back unless
// their owner still runs.
TEST_F(X11Desktop, BindingsLeftByAnEndedRunAreTakenBack) {
    struct Case {
        const char* name;
        long owner;
        bool taken_back;
    } cases[] = {
        {"owner gone", 0x7ffffff0, true},
        {"owner still running", static_cast<long>(::getppid()), false},
    };
    Display* d = XOpenDisplay(nullptr);
    const Atom property = XInternAtom(d, "_TAVRIN_INPUT_SPARES_test", False);
    auto syms_of = [&](KeyCode code) {
        int per = 0;
        KeySym* row = XGetKeyboardMapping(d, code, 1, &per);
        std::vector<KeySym> out(row, row + per);
        XFree(row);
        return out;
    };
    auto unbound = [&](KeyCode code) {
        for (KeySym s : syms_of(code)) {
            if (s != NoSymbol) return false;
        }
        return true;
    };
    // Engines of earlier tests in this process restore theirs as their input
    // threads end, and then drop their records.
    auto records_of_this_process = [&] {
        int n = 0, ours = 0;
        Atom* props = XListProperties(d, DefaultRootWindow(d), &n);
        for (int i = 0; i < n; ++i) {
            char* name = XGetAtomName(d, props[i]);
            if (std::string_view(name).starts_with("_TAVRIN_INPUT_SPARES_")) {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(d, DefaultRootWindow(d), props[i], 0, 1, False, XA_CARDINAL, &type, &format,
                                   &count, &after, &data);
                if (data && count == 1 && *reinterpret_cast<long*>(data) == ::getpid()) ++ours;
                if (data) XFree(data);
            }
            XFree(name);
        }
        if (props) XFree(props);
        return ours;
    };
    for (int i = 0; i < 300 && records_of_this_process() > 0; ++i) std::this_thread::sleep_for(10ms);
    {
        // What ended test processes left bound is taken back and restored.
        auto engine = platform::InputEngine::create();
        ASSERT_TRUE(engine.ok()) << engine.error().text();
        ASSERT_TRUE((*engine)->move_to({5, 5}).ok());
    }
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two spare keycodes bound as a run of ours binds them.
        std::vector<long> listed{c.owner};
        for (int code = max_code; code >= min_code && listed.size() < 3; --code) {
            if (!unbound(static_cast<KeyCode>(code))) continue;
            KeySym bound[2] = {0x1000444, 0x1000444};
            XChangeKeyboardMapping(d, code, 2, bound, 1);
            listed.push_back(code);
        }
        ASSERT_EQ(listed.size(), 3u) << "no spare keycodes on this server";
        XChangeProperty(d, DefaultRootWindow(d), property, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(listed.data()), static_cast<int>(listed.size()));
        XSync(d, False);

        auto engine = platform::InputEngine::create();
        ASSERT_TRUE(engine.ok()) << engine.error().text();
        ASSERT_TRUE((*engine)->move_to({5, 5}).ok());  // any input restores what is due
        XSync(d, False);
        for (std::size_t i = 1; i < listed.size(); ++i) {
            EXPECT_EQ(unbound(static_cast<KeyCode>(listed[i])), c.taken_back) << "keycode " << listed[i];
        }
        engine->reset();
        // Leave the server as it was.
        for (std::size_t i = 1; i < listed.size(); ++i) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(d, static_cast<int>(listed[i]), 2, none, 1);
        }
        XDeleteProperty(d, DefaultRootWindow(d), property);
        XSync(d, False);
    }
    XCloseDisplay(d);
}

TEST_F(X11Desktop, ReleaseKeysLetsGoOfEverythingHeld) {
    DesktopInjector injector(desktop_options());
    ASSERT_TRUE(injector.inject(KeyDown{"ControlLeft", "Control", {.ctrl = true}, 1, 0}, rect).ok());
    ASSERT_TRUE(injector.inject(KeyDown{"KeyZ", "z", {.ctrl = true}, 2, 0}, rect).ok());
    ASSERT_TRUE(injector.inject(MouseDown{0.1f, 0.1f, 2, 3, 0}, rect).ok());

    Display* d = XOpenDisplay(nullptr);
    auto down_keys = [&] {
        char keys[32];
        XQueryKeymap(d, keys);
        int n = 0;
        for (char k : keys) n += __builtin_popcount(static_cast<unsigned char>(k));
        return n;
    };
    auto buttons = [&] {
        Window r, c;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask);
    };
    // The injector flushes without waiting: the server may take a moment.
    auto settles_at = [](auto read, auto want) {
        for (int i = 0; i < 500 && read() != want; ++i) std::this_thread::sleep_for(2ms);
        return read();
    };
    EXPECT_EQ(settles_at(down_keys, 2), 2);
    EXPECT_EQ(settles_at(buttons, unsigned{Button3Mask}), unsigned{Button3Mask});
    ASSERT_TRUE(injector.inject(ReleaseKeys{4, 0}, rect).ok());
    EXPECT_EQ(settles_at(down_keys, 0), 0);
    EXPECT_EQ(settles_at(buttons, 0u), 0u);
    XCloseDisplay(d);
}

TEST_F(X11Desktop, ClipboardTextTravelsBothWays) {
    auto ours = platform::Clipboard::create();
    ASSERT_TRUE(ours.ok()) << ours.error().text();
    auto other = platform::Clipboard::create();
    ASSERT_TRUE(other.ok());

    const std::string text = "zażółć €\nlinia 2";
    ASSERT_TRUE((*ours)->write_text(text).ok());
    auto seen = (*other)->read_text();
    ASSERT_TRUE(seen.ok()) << seen.error().text();
    EXPECT_EQ(seen.value(), text);
    // A program of another toolkit reads it too.
    EXPECT_EQ(run_command("xclip -o -selection clipboard -t UTF8_STRING"), text);

    // Large texts arrive in pieces (INCR) from xclip.
    const std::string big(3 * 1024 * 1024, 'x');
    char path[] = "/tmp/tavrin-clip-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
    ::close(fd);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(d, clipboard);
    // Serves one request, then exits (or gives up after a while).
    ASSERT_EQ(std::system(("timeout 20 xclip -i -selection clipboard -loops 1 -quiet " + std::string(path) +
                           " >/dev/null 2>&1 &").c_str()),
              0);
    // xclip takes the selection in the background: read once it owns it.
    const bool taken = test::eventually([&] { return XGetSelectionOwner(d, clipboard) != before; });
    XCloseDisplay(d);
    ::unlink(path);  // read whole before xclip takes the selection
    ASSERT_TRUE(taken) << "xclip never took the clipboard";
    std::optional<std::string> got;
    if (auto r = (*ours)->read_text(); r.ok()) got = r.value();
    EXPECT_TRUE(got == big) << "read " << (got ? got->size() : 0) << " bytes";
}

// Another program holding the CLIPBOARD selection and answering requests for
// it as told, on a thread of its own.
class ClipboardOwner {
public:
    enum class Answer {
        RefusesItsText,       // lists text among its targets, refuses every conversion
        RefusesEverything,    // refuses even the list of targets
        NoTextTarget,         // holds only a picture
        PropertyNeverWritten, // says it wrote the text, but did not
        ThirtyTwoBitText,     // writes its "text" as 32-bit items
    };

    explicit ClipboardOwner(Answer answer) : answer_(answer), display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        targets_ = XInternAtom(display_, "TARGETS", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        png_ = XInternAtom(display_, "image/png", False);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        owns_ = XGetSelectionOwner(display_, clipboard_) == window_;  // a round trip: the server knows now
        thread_ = std::thread([this] { serve(); });
    }
    ~ClipboardOwner() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    bool owns() const { return owns_; }
    int requests() const { return requests_.load(); }

private:
    void serve() {
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) answer(event.xselectionrequest);
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, 20);  // wakes to see the stop flag
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        ++requests_;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        if (request.target == targets_ && answer_ != Answer::RefusesEverything) {
            const Atom offered[] = {targets_, answer_ == Answer::NoTextTarget ? png_ : utf8_};
            XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            reply.property = request.property;
        } else if (request.target == utf8_ && answer_ == Answer::PropertyNeverWritten) {
            reply.property = request.property;
        } else if (request.target == utf8_ && answer_ == Answer::ThirtyTwoBitText) {
            const long items[] = {0x41, 0x42};
            XChangeProperty(display_, request.requestor, request.property, utf8_, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(items), 2);
            reply.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

    Answer answer_;
    Display* display_;
    Window window_ = None;
    Atom clipboard_ = None, targets_ = None, utf8_ = None, png_ = None;
    bool owns_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// "No text" is only ever an empty clipboard or one without a text form; an
// owner that does not hand its text over fails the read, so the mirror's
// baseline is never taken from a failure.
TEST_F(X11Desktop, ClipboardReadTellsNoTextFromAFailedRead) {
    auto ours = platform::Clipboard::create();
    ASSERT_TRUE(ours.ok()) << ours.error().text();
    using Answer = ClipboardOwner::Answer;
    struct Case {
        const char* name;
        Answer answer;
        bool fails;
    } cases[] = {
        {"owner refuses its text", Answer::RefusesItsText, true},
        {"owner refuses even its targets", Answer::RefusesEverything, true},
        {"property announced but never written", Answer::PropertyNeverWritten, true},
        {"text in 32-bit items", Answer::ThirtyTwoBitText, true},
        {"only a picture on the clipboard", Answer::NoTextTarget, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardOwner owner(c.answer);
        ASSERT_TRUE(owner.owns());
        auto read = (*ours)->read_text();
        EXPECT_GE(owner.requests(), 1) << "the owner was asked";
        if (c.fails) {
            EXPECT_FALSE(read.ok()) << "read as " << (read.ok() && read.value() ? *read.value() : "no text");
        } else {
            ASSERT_TRUE(read.ok()) << read.error().text();
            EXPECT_EQ(read.value(), std::nullopt);
        }
    }

    // Nobody owns the clipboard once the last owner is gone.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)), static_cast<Window>(None));
    XCloseDisplay(d);
    auto empty = (*ours)->read_text();
    ASSERT_TRUE(empty.ok()) << empty.error().text();
    EXPECT_EQ(empty.value(), std::nullopt);
}

}  // namespace
}  // namespace tavrin::input
