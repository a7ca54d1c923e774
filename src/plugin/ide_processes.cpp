/*
 * Decides whether the IDE runs by walking the numbered folders of a proc tree and stopping at the
 * first match. Each process is judged by its exe link and its command line together, since one may
 * be unreadable or name only a launcher. The answer is a snapshot: processes can start or end
 * during the walk.
 */
#include "plugin/ide_processes.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavrin::plugin {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kIdeNames[] = {"idea", "idea.sh", "idea64"};
constexpr std::string_view kIdeMainClass = "com.intellij.idea.Main";
// Long Java command lines are read whole; anything past this is not an argument we look for.
constexpr std::size_t kCmdlineLimit = 1 << 20;

std::string_view basename_of(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A deleted executable reads as "/path/idea (deleted)".
std::string_view without_deleted_mark(std::string_view path) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    return path;
}

std::vector<std::string> read_cmdline(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string raw;
    char chunk[4096];
    // The last read usually comes up short and sets the stream's fail state, yet its bytes count,
    // so the loop tests gcount and not the stream.
    while (raw.size() < kCmdlineLimit && in.read(chunk, sizeof chunk).gcount() > 0) {
        raw.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        // Arguments end in a zero byte. A last one without it is still taken, and empty ones are
        // kept, so args.front() remains argv[0].
        auto end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.emplace_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

bool is_ide_name(std::string_view name) {
    return std::find(std::begin(kIdeNames), std::end(kIdeNames), name) != std::end(kIdeNames);
}

bool is_ide_process(const fs::path& process) {
    std::error_code ec;
    fs::path exe = fs::read_symlink(process / "exe", ec);
    // The link of another user's process often cannot be read; the name is then empty and argv[0]
    // decides. exe_name is a view into this string, which must outlive it.
    std::string exe_text = ec ? std::string() : exe.string();
    std::string_view exe_name = basename_of(without_deleted_mark(exe_text));
    auto args = read_cmdline(process / "cmdline");
    std::string_view argv0_name = args.empty() ? std::string_view() : basename_of(args.front());
    if (is_ide_name(exe_name) || is_ide_name(argv0_name)) return true;

    // The class has to be a whole argument of a Java process; a path or option that merely
    // contains it does not match.
    bool java = exe_name.starts_with("java") || argv0_name.starts_with("java");
    return java && std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == kIdeMainClass; });
}

}  // namespace

bool ide_running_in(const fs::path& proc_root) {
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        // Only process folders have all-digit names; this passes over entries such as "self" and
        // "meminfo".
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        if (is_ide_process(it->path())) return true;
    }
    return false;
}

}  // namespace tavrin::plugin
