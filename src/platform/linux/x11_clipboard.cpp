// The CLIPBOARD selection on X11. A thread of its own owns a hidden window,
// serves our text to other programs while we own the selection and carries
// out reads (with INCR transfers) on behalf of the callers.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro would hide ours

namespace tavrin::platform {
namespace {

// The time limit for another program's selection reply and, in an INCR transfer, for each
// following chunk. write_text waits the same time for its own job.
constexpr std::string_view kTarget = "tavrin_desktop_lib::platform::x11_clipboard";
constexpr auto kReadLimit = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;
using ReadAnswer = Result<std::optional<std::string>>;

// Each character that Latin-1 lacks becomes one '?', whatever its length in UTF-8, so the result
// is never longer than the input.
std::string utf8_to_latin1(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
        } else if ((b0 & 0xE0) == 0xC0 && i + 1 < text.size()) {
            // The lead byte gives five bits and the next byte six: C3 A9 yields (3 << 6) | 0x29 =
            // 0xE9, which fits in one byte. C5 81 yields 0x141, above 0xFF, and becomes '?'.
            const unsigned cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            out += cp <= 0xFF ? static_cast<char>(cp) : '?';
            i += 2;
        } else {
            // Longer sequences, stray continuation bytes and a lead byte cut off at the end of the
            // text land here. The loop below skips the remaining continuation bytes, so E2 82 AC
            // gives a single '?', not three.
            out += '?';
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // Latin-1 byte values equal their code points, so two UTF-8 bytes cover the upper
            // half: 0xE9 becomes 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

class X11Clipboard final : public Clipboard {
public:
    static Result<std::unique_ptr<Clipboard>> open() {
        auto opened = x11::open_display();
        if (!opened) return opened.error();
        Display* display = *opened;
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // No object owns the display yet, so this path closes it by hand. Once the constructor has
        // run, the destructor releases both display and eventfd.
        if (wake < 0) {
            XCloseDisplay(display);
            return make_error("eventfd nieudane");
        }
        std::unique_ptr<X11Clipboard> clipboard(new X11Clipboard(display, wake));
        // Started after construction, so run() sees the window and atoms ready. The raw pointer
        // stays valid because the destructor joins the thread before anything is released.
        clipboard->thread_ = std::thread([raw = clipboard.get()] { raw->run(); });
        return std::unique_ptr<Clipboard>(std::move(clipboard));
    }

    ~X11Clipboard() override {
        // Setting the flag through a job keeps it on the serving thread, so it needs no lock, and
        // the post also wakes a poll that has no timeout. The window and connection may go only
        // after the join, since run() uses them until its end.
        post([this] { stopping_ = true; });
        if (thread_.joinable()) thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        ::close(wake_);
    }

    Result<std::optional<std::string>> read_text() override {
        std::lock_guard serial(read_mu_);
        // Shared with the job, so an answer arriving after the caller has given up still has a
        // valid promise to go to.
        auto answer = std::make_shared<std::promise<ReadAnswer>>();
        auto future = answer->get_future();
        post([this, answer] { start_read(answer); });
        // One second more than the thread's own limit, so a silent owner is normally reported by
        // the thread's deadline, not by this fallback. INCR chunks renew the thread's deadline but
        // not this one: a transfer has 3 seconds in all from the caller's view.
        if (future.wait_for(kReadLimit + std::chrono::seconds(1)) != std::future_status::ready) {
            return make_error("odczyt schowka bez odpowiedzi");
        }
        return future.get();
    }

    Status write_text(const std::string& utf8) override {
        auto done = std::make_shared<std::promise<Status>>();
        auto future = done->get_future();
        // The text is captured by copy: after a timeout the caller's string may be gone before the
        // job runs.
        post([this, done, utf8] { done->set_value(take_ownership(utf8)); });
        if (future.wait_for(kReadLimit) != std::future_status::ready) return make_error("zapis schowka bez odpowiedzi");
        return future.get();
    }

private:
    struct PendingRead {
        std::shared_ptr<std::promise<ReadAnswer>> answer;
        Atom target;  // UTF8_STRING, then STRING, then TARGETS when both were refused
        bool incr = false;
        std::string data;
        Clock::time_point deadline;
    };

    X11Clipboard(Display* display, int wake) : display_(display), wake_(wake) {
        // Xlib's default reaction to a lost connection is to exit the process. With this handler
        // the failing call returns instead, and dead_ turns later jobs into errors.
        XSetIOErrorExitHandler(display_, &X11Clipboard::on_connection_lost, this);
        // Never mapped: it exists to own the selection and to receive converted data in a
        // property.
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
        // INCR chunks are announced by PropertyNotify, which the server sends only if selected
        // here. Selection events arrive without being selected.
        XSelectInput(display_, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        mime_utf8_ = XInternAtom(display_, "text/plain;charset=utf-8", False);
        text_ = XInternAtom(display_, "TEXT", False);
        targets_ = XInternAtom(display_, "TARGETS", False);
        incr_ = XInternAtom(display_, "INCR", False);
        property_ = XInternAtom(display_, "TAVRIN_CLIPBOARD", False);
        XFlush(display_);
    }

    static void on_connection_lost(Display*, void* self) {
        static_cast<X11Clipboard*>(self)->dead_ = true;
        log::error(kTarget, "połączenie schowka z serwerem X zerwane");
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(jobs_mu_);
            // The job is queued before the wake-up is written, so the thread can't wake for a job
            // that is not there yet. The write's result may be ignored: it fails on a full
            // counter, and then the eventfd is already readable.
            jobs_.push_back(std::move(job));
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    void run() {
        set_thread_name("tavrin-clipboard");
        while (!stopping_) {
            std::deque<std::function<void()>> jobs;
            {
                std::lock_guard lock(jobs_mu_);
                // The whole queue is taken at once and run outside the lock, so post() does not
                // have to wait for the X round trips inside a job.
                jobs.swap(jobs_);
            }
            for (auto& job : jobs) job();
            if (stopping_) break;
            if (dead_) {
                fail_read("połączenie z serwerem X zerwane");
            } else {
                // This must come before poll: a round trip in a job, such as XGetSelectionOwner,
                // can move events from the socket into Xlib's queue, where poll can't see them.
                // XPending also flushes requests still buffered.
                while (XPending(display_) > 0 && !dead_) {
                    XEvent event;
                    XNextEvent(display_, &event);
                    handle(event);
                }
            }
            int timeout = -1;
            if (read_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(read_->deadline - Clock::now());
                // Rounded down to whole milliseconds, so 0.4 ms left already counts as expired.
                // The timeout passed to poll is therefore at least 1; without a read it stays -1
                // and poll waits for a wake-up or an event.
                if (left.count() <= 0) {
                    fail_read("schowek nie odpowiedział");
                    continue;
                }
                timeout = static_cast<int>(left.count());
            }
            // poll ignores a negative descriptor. A broken connection would otherwise keep
            // reporting itself and make the loop spin.
            pollfd fds[2] = {{wake_, POLLIN, 0}, {dead_ ? -1 : ConnectionNumber(display_), POLLIN, 0}};
            ::poll(fds, 2, timeout);
            if (fds[0].revents & POLLIN) {
                // One read resets the counter whatever its value: three posts leave 3, and a
                // single read clears them. A job posted after the swap above leaves the counter
                // set, so poll returns at once.
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
            }
        }
        // A caller still waiting gets an error now instead of running into its timeout.
        fail_read("schowek zamknięty");
    }

    Status take_ownership(const std::string& utf8) {
        if (dead_) return make_error("połączenie z serwerem X zerwane");
        owned_ = utf8;
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        // XSetSelectionOwner returns no result, so ownership is checked by asking the server. If
        // another program holds the selection, the text is dropped, since owned_ must be set only
        // while we serve it.
        if (XGetSelectionOwner(display_, clipboard_) != window_) {
            owned_.reset();
            return make_error("XSetSelectionOwner: inny program zatrzymał schowek");
        }
        return {};
    }

    void start_read(std::shared_ptr<std::promise<ReadAnswer>> answer) {
        if (dead_) {
            answer->set_value(make_error("połączenie z serwerem X zerwane"));
            return;
        }
        // Our own text needs no conversion. Empty text of ours comes back as an empty string,
        // whereas a clipboard without an owner gives no value; neither is an error.
        if (owned_) {
            answer->set_value(std::optional<std::string>(*owned_));
            return;
        }
        if (XGetSelectionOwner(display_, clipboard_) == None) {
            answer->set_value(std::optional<std::string>());
            return;
        }
        // This replaces a read whose caller has timed out; read_mu_ ensures that nobody still
        // waits for it.
        read_ = PendingRead{std::move(answer), utf8_, false, {}, Clock::now() + kReadLimit};
        // Removes what an abandoned transfer may have left, so it can't be taken for the new
        // answer.
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, clipboard_, utf8_, property_, window_, CurrentTime);
        XFlush(display_);
    }

    // Clearing read_ right after the answer keeps the promise from being set twice, which would
    // throw. Without a read in progress this does nothing, so fail_read may be called at any time.
    void finish_read(ReadAnswer answer) {
        if (!read_) return;
        read_->answer->set_value(std::move(answer));
        read_.reset();
    }
    void fail_read(const std::string& why) { finish_read(make_error(why)); }

    struct Property {
        Atom type;
        int format;
        std::string bytes;  // 32-bit items as the longs Xlib gives
    };

    // Reads and deletes our property; none when it is missing or unreadable.
    std::optional<Property> take_property() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window_, property_, 0, 0x7FFFFFFF, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) != Success ||
            type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        const std::size_t item = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        std::string bytes;
        if (data) bytes.assign(reinterpret_cast<const char*>(data), count * item);
        if (data) XFree(data);
        return Property{type, format, std::move(bytes)};
    }

    void handle(const XEvent& event) {
        switch (event.type) {
            case SelectionRequest: serve(event.xselectionrequest); break;
            case SelectionClear:
                if (event.xselectionclear.selection == clipboard_) owned_.reset();
                break;
            case SelectionNotify: on_selection_notify(event.xselection); break;
            case PropertyNotify:
                // The INCR marker itself also raises a PropertyNotify, but before SelectionNotify
                // has set `incr`, so it is not mistaken for a chunk. Our own deletions are
                // filtered out by the state.
                if (read_ && read_->incr && event.xproperty.window == window_ && event.xproperty.atom == property_ &&
                    event.xproperty.state == PropertyNewValue) {
                    on_incr_chunk();
                }
                break;
            default: break;
        }
    }

    // "No text" only when the owner offers no text at all; an owner that
    // refuses its text or answers with a property we cannot read fails the
    // read, so a caller never takes a failure for an empty clipboard.
    void on_selection_notify(const XSelectionEvent& e) {
        if (!read_ || e.selection != clipboard_) return;
        if (e.property == None) {
            if (read_->target == utf8_) {
                convert(XA_STRING);  // no UTF-8 form: plain Latin-1 text
            } else if (read_->target == XA_STRING) {
                convert(targets_);  // what does it offer, then?
            } else {
                fail_read("właściciel schowka odmówił podania listy formatów");
            }
            return;
        }
        auto prop = take_property();
        if (!prop) {
            fail_read("właściwość z zawartością schowka nieczytelna");
            return;
        }
        if (read_->target == targets_) {
            if (prop->type != XA_ATOM) {
                fail_read("lista formatów schowka nieczytelna");
            } else if (offers_text(*prop)) {
                fail_read("właściciel schowka odmówił podania tekstu");
            } else {
                finish_read(std::optional<std::string>());
            }
            return;
        }
        if (prop->type == incr_) {
            // Deleting the property (done above) asks for the first chunk.
            read_->incr = true;
            read_->deadline = Clock::now() + kReadLimit;
            XFlush(display_);
            return;
        }
        if (prop->format != 8) {
            fail_read("tekst schowka w formacie " + std::to_string(prop->format) + "-bitowym");
            return;
        }
        finish_read(std::optional<std::string>(decode(prop->type, std::move(prop->bytes))));
    }

    void convert(Atom target) {
        read_->target = target;
        XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
        XFlush(display_);
    }

    bool offers_text(const Property& prop) const {
        if (prop.format != 32) return false;
        // Xlib hands 32-bit items over as longs.
        const auto* atoms = reinterpret_cast<const long*>(prop.bytes.data());
        const std::size_t count = prop.bytes.size() / sizeof(long);
        for (std::size_t i = 0; i < count; ++i) {
            const auto atom = static_cast<Atom>(atoms[i]);
            if (atom == utf8_ || atom == XA_STRING || atom == text_ || atom == mime_utf8_) return true;
        }
        return false;
    }

    void on_incr_chunk() {
        auto prop = take_property();
        XFlush(display_);
        if (!prop) return;
        if (prop->format != 8) {
            fail_read("tekst schowka w formacie " + std::to_string(prop->format) + "-bitowym");
            return;
        }
        if (prop->bytes.empty()) {
            finish_read(std::optional<std::string>(decode(read_->target, std::move(read_->data))));
            return;
        }
        read_->data += prop->bytes;
        read_->deadline = Clock::now() + kReadLimit;
    }

    std::string decode(Atom type, std::string bytes) {
        return type == XA_STRING ? latin1_to_utf8(bytes) : std::move(bytes);
    }

    void serve(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display_;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Old clients may leave the property out; by convention the target's name then serves as
        // the property.
        const Atom property = request.property == None ? request.target : request.property;
        // None tells the requestor it was refused. It stays so unless a branch below has stored
        // the data.
        reply.property = None;
        x11::ErrorTrap trap(display_);  // the requestor may be gone already
        if (owned_ && request.selection == clipboard_) {
            if (request.target == targets_) {
                // Format 32 data is handed to Xlib as an array of longs, which Atom is. The count
                // of 5 below must follow this list, and each form offered needs a branch here.
                const Atom offered[] = {targets_, utf8_, mime_utf8_, text_, XA_STRING};
                XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 5);
                reply.property = property;
            } else if (request.target == utf8_ || request.target == mime_utf8_ || request.target == text_) {
                // TEXT leaves the choice of encoding to the owner, so the reply names the real
                // type, UTF8_STRING. The other two are answered under the type asked for.
                const Atom type = request.target == text_ ? utf8_ : request.target;
                XChangeProperty(display_, request.requestor, property, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(owned_->data()),
                                static_cast<int>(owned_->size()));
                reply.property = property;
            } else if (request.target == XA_STRING) {
                const std::string latin1 = utf8_to_latin1(*owned_);
                XChangeProperty(display_, request.requestor, property, XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(latin1.data()),
                                static_cast<int>(latin1.size()));
                reply.property = property;
            }
        }
        // Sent for refusals too, or the requestor would wait for its own timeout.
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        if (trap.failed()) log::debug(kTarget, "żądanie schowka nieobsłużone", {{"error", trap.text()}});
    }

    Display* display_;
    int wake_;
    Window window_ = None;
    Atom clipboard_, utf8_, mime_utf8_, text_, targets_, incr_, property_;
    std::thread thread_;
    std::atomic<bool> dead_{false};

    std::mutex jobs_mu_;
    std::deque<std::function<void()>> jobs_;
    std::mutex read_mu_;  // one read at a time

    // Serving thread only.
    bool stopping_ = false;
    // Set while we own the selection; SelectionClear empties it when another program takes over.
    std::optional<std::string> owned_;
    std::optional<PendingRead> read_;
};

}  // namespace

Result<std::unique_ptr<Clipboard>> Clipboard::create() { return X11Clipboard::open(); }

}  // namespace tavrin::platform
