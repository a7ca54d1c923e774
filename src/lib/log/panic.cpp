/*
 * Turns a failure on whatever thread into one report and then ends the process. panic(),
 * on_terminate() and on_fatal_signal() share one path: begin_report() claims the single buffer in
 * g_hook, the caller appends place and description, emit_report() writes them with a backtrace,
 * and die_now() aborts. The report text is built in fixed memory because the code may be running
 * in a signal handler, where allocating is not allowed. install_panic_hook() prepares what the
 * handlers read, and set_thread_name() adds each thread's name and signal stack.
 */
#include "lib/log/panic.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "lib/log/logger.h"
#include "lib/log/rotating_writer.h"
#include "lib/log/write_all.h"

namespace tavrin {
namespace {

constexpr std::string_view kUnknown = "nieznane";
// Includes the terminating zero, so at most 127 bytes of a name are kept.
constexpr std::size_t kNameCapacity = 128;
constexpr std::size_t kAltStackSize = 128 * 1024;
constexpr int kMaxFrames = 128;
// SIGABRT is listed so that an abort() called elsewhere is reported too; the hook's own aborts
// therefore restore its default action first.
constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Plain arrays: readable from a signal handler without lazy initialisation.
thread_local char t_name[kNameCapacity];
// Zero means that the thread has no name.
thread_local std::size_t t_name_len = 0;

// Appends into a fixed buffer, truncating, without allocating.
class FixedText {
public:
    // Does not own the buffer. A copy shares it but counts its own length, so after begin_report()
    // returns one, only that copy may append.
    FixedText(char* buf, std::size_t cap) : buf_(buf), cap_(cap) {}
    void append(std::string_view s) {
        // len_ never passes cap_, so the subtraction cannot wrap. With 10 bytes left, a text of 15
        // keeps its first 10.
        std::size_t n = std::min(s.size(), cap_ - len_);
        std::memcpy(buf_ + len_, s.data(), n);
        len_ += n;
    }
    std::string_view view() const { return {buf_, len_}; }

private:
    char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

template <class Out>
void append_number(Out& out, std::uintmax_t value, int base = 10) {
    // Room for a 64-bit value in the bases used here: at most 20 digits in base 10 and 16 in base
    // 16, so to_chars needs no error check.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, value, base);
    out.append(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
}

template <class Out>
void append_location(Out& out, const std::source_location* loc) {
    if (!loc) {
        out.append(kUnknown);
        return;
    }
    out.append(loc->file_name());
    out.append(":");
    append_number(out, loc->line());
}

template <class Out>
void append_description(Out& out, const std::source_location* loc, const std::string_view* message) {
    out.append("panicked at ");
    if (loc) {
        append_location(out, loc);
        out.append(":");
        append_number(out, loc->column());
    } else {
        out.append(kUnknown);
    }
    if (message) {
        out.append(":\n");
        out.append(*message);
    }
}

template <class Out>
void append_head_start(Out& out, std::string_view thread) {
    out.append("PANIKA proces zostanie ubity | watek=");
    out.append(thread);
    out.append(" | miejsce=");
}

std::string_view thread_name_for_report() {
    if (t_name_len > 0) return {t_name, t_name_len};
    // On Linux the main thread's id equals the process id.
    if (::gettid() == ::getpid()) return "main";
    return "bez nazwy";
}

// Process-wide state of the hook.
struct HookState {
    std::atomic<bool> installed{false};
    // Filled in at installation, because building a path allocates and a signal handler must not.
    char log_file[PATH_MAX] = {};
    bool has_log_file = false;
    std::terminate_handler previous_terminate = nullptr;
    std::atomic<pid_t> reporting{0};  // thread id of the one thread writing a report
    char report[64 * 1024] = {};
};
HookState g_hook;

// Per-thread signal stack, removed again when the thread ends.
struct AltStack {
    // Non-empty exactly while this object's own stack is registered; the destructor relies on
    // that.
    std::vector<char> memory;
    void ensure() {
        if (!memory.empty()) return;
        stack_t current{};
        // A stack that someone else registered for this thread stays in use, and is not removed by
        // the destructor either.
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        memory.resize(kAltStackSize);
        stack_t ss{};
        ss.ss_sp = memory.data();
        ss.ss_size = memory.size();
        if (::sigaltstack(&ss, nullptr) != 0) memory.clear();
    }
    // The kernel has to drop the stack before the vector frees its memory; the destructor body
    // runs before members are destroyed.
    ~AltStack() {
        if (memory.empty()) return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        ::sigaltstack(&ss, nullptr);
    }
};
thread_local AltStack t_alt_stack;

// The default action comes first, or abort() would lead back into on_fatal_signal(). The
// unblocking matters inside the SIGABRT handler, where that signal is blocked for the thread.
[[noreturn]] void die_now() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGABRT, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGABRT);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::abort();
}

// Claims the report for this thread. Another thread already reporting: wait
// for its abort. This thread failing inside its own report: abort at once.
FixedText begin_report() {
    const pid_t self = ::gettid();
    // No thread has id 0, so it marks the report as free. The claim is never released, since each
    // path after it ends the process.
    pid_t expected = 0;
    // On failure the exchange stores the holder's id in `expected`. If thread 41 holds the report,
    // thread 42 reads 41 and waits, while 41 coming back reads its own id and dies.
    if (!g_hook.reporting.compare_exchange_strong(expected, self)) {
        if (expected == self) die_now();
        // pause() returns after each handled signal, hence the loop.
        for (;;) ::pause();
    }
    FixedText head(g_hook.report, sizeof g_hook.report);
    append_head_start(head, thread_name_for_report());
    return head;
}

// Captures the stack once and writes the same frames to both outputs. backtrace_symbols_fd()
// writes straight to the descriptor, whereas backtrace_symbols() would call malloc.
void emit_report(const FixedText& head) {
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    auto emit = [&](int fd) {
        log::write_all(fd, head.view());
        ::backtrace_symbols_fd(frames, count, fd);
        log::write_all(fd, "\n");
    };
    if (g_hook.has_log_file) {
        // Opened fresh, no logging lock: works while another thread holds
        // the file output.
        int fd = log::open_log_file(g_hook.log_file);
        // A log file that cannot be opened is skipped; the report still goes to stderr.
        if (fd >= 0) {
            emit(fd);
            ::close(fd);
        }
    }
    emit(STDERR_FILENO);
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
    }
    return "?";
}

// Ends in die_now() without calling the previous terminate handler, so the process dies of SIGABRT
// whichever signal arrived.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
    FixedText head = begin_report();
    head.append(kUnknown);
    head.append(" | ");
    append_description(head, nullptr, nullptr);
    // append_description() got no message and so wrote no separator; it is added here by hand.
    head.append(":\nkrytyczny sygnał ");
    head.append(signal_name(sig));
    // For these two signals si_addr is the memory address at fault: a bad access at 16 is shown as
    // "(adres 0x10)".
    if ((sig == SIGSEGV || sig == SIGBUS) && info) {
        head.append(" (adres 0x");
        append_number(head, reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
        head.append(")");
    }
    head.append("\n");
    emit_report(head);
    die_now();
}

void on_terminate();

// Hands the failure on to the handler installed before ours (the runtime's
// default prints a short report of its own and aborts). Our SIGABRT handler
// must not report a second time when it aborts.
void call_previous_handler() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGABRT, &dfl, nullptr);
    // The comparison keeps on_terminate() from calling itself. Without an installed hook the
    // pointer is null, and the caller goes on to die_now().
    if (g_hook.previous_terminate && g_hook.previous_terminate != on_terminate) g_hook.previous_terminate();
}

void on_terminate() {
    const char* what = nullptr;
    // Rethrowing gives access to the exception by type. One not derived from std::exception, or a
    // terminate with no exception at all, leaves `what` null and the report without a message.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
    }
    FixedText head = begin_report();
    head.append(kUnknown);
    head.append(" | ");
    std::string_view message = what ? std::string_view(what) : std::string_view();
    append_description(head, nullptr, what ? &message : nullptr);
    head.append("\n");
    emit_report(head);
    call_previous_handler();
    die_now();
}

}  // namespace

void panic(std::string_view message, std::source_location loc) {
    FixedText head = begin_report();
    append_location(head, &loc);
    head.append(" | ");
    append_description(head, &loc, &message);
    head.append("\n");
    emit_report(head);
    call_previous_handler();
    die_now();
}

void install_panic_hook() {
    // A second run would store on_terminate as its own predecessor and lose the real one.
    if (g_hook.installed.exchange(true)) return;
    if (auto dir = log::log_dir()) {
        const std::string file = (*dir / log::kMainLogName).string();
        // The strict comparison leaves room for the terminating zero. A longer path is dropped
        // whole, as a cut one would name another file; reports then go to stderr only.
        if (file.size() < sizeof g_hook.log_file) {
            std::memcpy(g_hook.log_file, file.c_str(), file.size() + 1);
            g_hook.has_log_file = true;
        }
    }
    // The first backtrace() loads the unwinder; do it now, not in a signal.
    void* warm[4];
    ::backtrace(warm, 4);

    g_hook.previous_terminate = std::set_terminate(on_terminate);
    // A signal stack belongs to one thread, so this covers just the installing one; others get
    // theirs in set_thread_name().
    t_alt_stack.ensure();
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    // Without SA_ONSTACK the handler would need space on the very stack that has overflowed.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // With an empty mask a different fatal signal raised during the report still gets through, and
    // begin_report() then ends the process.
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

void set_thread_name(std::string_view name) {
    // Cut on a character boundary, never inside a UTF-8 sequence.
    auto cut = [&](std::size_t max) {
        // "ł" is the bytes C5 82. If 82 sits at index 15 and the limit is 15, n steps back to 14
        // and the whole letter is left out.
        std::size_t n = std::min(name.size(), max);
        while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
        return n;
    };
    const std::size_t full = cut(kNameCapacity - 1);
    std::memcpy(t_name, name.data(), full);
    t_name[full] = '\0';
    t_name_len = full;

    // The kernel takes 16 bytes with the terminating zero; pthread_setname_np() refuses a longer
    // name instead of cutting it.
    char kernel[16];
    const std::size_t k = cut(15);
    std::memcpy(kernel, name.data(), k);
    kernel[k] = '\0';
    ::pthread_setname_np(::pthread_self(), kernel);
    t_alt_stack.ensure();
}

std::string current_thread_name() { return std::string(thread_name_for_report()); }

// Goes through the same append_description() as a real report, so a check of this text also covers
// the one written in a crash.
std::string panic_description(std::optional<std::source_location> loc, std::optional<std::string_view> message) {
    std::string out;
    append_description(out, loc ? &*loc : nullptr, message ? &*message : nullptr);
    return out;
}

std::string panic_report_head(std::string_view thread, std::string_view location, std::string_view description) {
    std::string out;
    append_head_start(out, thread);
    out.append(location);
    out.append(" | ");
    out.append(description);
    out.append("\n");
    return out;
}

}  // namespace tavrin
