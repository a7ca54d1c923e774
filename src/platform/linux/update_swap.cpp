/*
 * Moves an unpacked version into an installed copy, moves the old one back, and settles either
 * move when it was cut short. swap_in saves the old program under a second name, writes the
 * journal and then calls move_both; swap_back calls move_both with the saved files and relies on
 * the journal already there. At the next start repair_stage compares the installed inodes with the
 * journal and exchanges the library if it does not match the program. That comparison depends on
 * the journal being written before the first move.
 */
#include "platform/linux/update_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "lib/log/log.h"

namespace tavrin::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kJournal = "swap";
constexpr const char* kJournalDraft = "swap.new";
constexpr const char* kPreviousProgram = "previous-program";

// An inode number is unique only within its device, so both are compared. A rename or exchange
// keeps the pair, which lets a file be recognised under whichever path it ended up.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// The new library folder and program, as the journal names them.
struct Journal {
    FileId library;
    FileId program;
};

std::optional<FileId> file_id(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// A rename is sure to survive a power loss only once its folder is synced, so callers do this
// between steps that build on each other.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string move_error(const fs::path& from, const fs::path& to, const std::error_code& ec) {
    std::string text = "cannot move " + from.string() + " to " + to.string() + ": " + ec.message();
    if (ec == std::errc::invalid_argument || ec == std::errc::function_not_supported) {
        text += " (the file system of " + to.parent_path().string() +
                " cannot exchange two folders in one step, which an update needs)";
    }
    return text;
}

// A second name for the program about to be replaced, so that it can be put
// back; a copy where the file system has no hard links.
Status keep_previous_program(const fs::path& program, const fs::path& kept) {
    // The hard link keeps the old inode alive when the rename takes over its installed name. A
    // copy has another inode, which does not matter to repair_stage: the journal names only the
    // new files, and anything else counts as previous.
    if (::link(program.c_str(), kept.c_str()) == 0) return {};
    std::error_code ec;
    fs::copy_file(program, kept, ec);
    if (!ec) fs::permissions(kept, fs::status(program, ec).permissions(), ec);
    if (ec) return Error("cannot keep a copy of " + program.string() + ": " + ec.message());
    return {};
}

Status write_journal(const fs::path& stage, const Journal& journal, const SwapSteps& steps) {
    const fs::path draft = stage / kJournalDraft;
    {
        std::ofstream out(draft, std::ios::binary | std::ios::trunc);
        // For a library with inode 131 and a program with inode 140 on device 2049 this writes
        // "library 2049 131" and "program 2049 140"; read_journal expects exactly this order.
        out << "library " << journal.library.dev << ' ' << journal.library.ino << '\n'
            << "program " << journal.program.dev << ' ' << journal.program.ino << '\n';
        out.flush();
        if (!out) return Error("cannot write " + draft.string());
    }
    // flush only hands the text to the kernel. The fsync comes before the rename so that the final
    // name does not appear ahead of its content.
    int fd = ::open(draft.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    // Whole or absent: the next start never reads half a journal.
    std::error_code ec;
    steps.rename(draft, stage / kJournal, ec);
    if (ec) return Error("cannot write " + (stage / kJournal).string() + ": " + ec.message());
    sync_folder(stage);
    return {};
}

std::optional<Journal> read_journal(const fs::path& stage) {
    std::ifstream in(stage / kJournal, std::ios::binary);
    if (!in) return std::nullopt;
    std::string library_word, program_word;
    Journal j;
    // A malformed journal is treated like an absent one: repair_stage then moves nothing and
    // removes the stage.
    if (!(in >> library_word >> j.library.dev >> j.library.ino >> program_word >> j.program.dev >> j.program.ino) ||
        library_word != "library" || program_word != "program") {
        return std::nullopt;
    }
    return j;
}

bool is(const fs::path& path, const FileId& id) {
    auto found = file_id(path);
    return found && *found == id;
}

// Exchanges `library` with the installed library folder, then renames
// `program` over the installed program. When the rename fails the exchange is
// taken back; `stuck` says why when that fails too.
Status move_both(const InstalledCopy& copy, const fs::path& library, const fs::path& program, const SwapSteps& steps,
                 std::optional<std::string>& stuck) {
    std::error_code ec;
    // Until the rename below, library and program are of different versions, the state
    // repair_stage looks for. After the exchange `library` holds the folder that was installed, so
    // the same call made again takes it back.
    steps.exchange(library, copy.library(), ec);
    if (ec) return Error(move_error(library, copy.library(), ec));
    sync_folder(copy.lib_root());
    steps.rename(program, copy.program(), ec);
    if (ec) {
        const std::string failure = move_error(program, copy.program(), ec);
        std::error_code undo;
        steps.exchange(library, copy.library(), undo);
        if (undo) stuck = undo.message();
        return Error(failure);
    }
    sync_folder(copy.program().parent_path());
    return {};
}

}  // namespace

Result<StagingFolder> StagingFolder::create(const fs::path& lib) {
    std::string pattern = (lib / (std::string(kStagePrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        return Error("cannot create a staging folder in " + lib.string() + ": " +
                     std::system_category().message(errno));
    }
    return StagingFolder(fs::path(pattern));
}

StagingFolder::~StagingFolder() {
    if (path_.empty()) return;
    if (auto removed = remove_stage(path_); !removed) {
        log::warn(log::kLib, "aktualizacja: nie usunieto folderu tymczasowego", {{"error", removed.error().text()}});
    }
}

Status check_exchange(const fs::path& stage, const SwapSteps& steps) {
    std::error_code ec;
    fs::create_directory(stage / "a", ec);
    if (!ec) fs::create_directory(stage / "b", ec);
    if (ec) return Error("cannot create folders in " + stage.string() + ": " + ec.message());
    steps.exchange(stage / "a", stage / "b", ec);
    if (ec) return Error(move_error(stage / "a", stage / "b", ec));
    return {};
}

SwapSteps system_swap_steps() {
    return {
        .rename = [](const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); },
        .exchange =
            [](const fs::path& from, const fs::path& to, std::error_code& ec) {
                // Callers test ec after the call, so a success must not leave an earlier error in
                // it.
                ec.clear();
                if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
                    ec = std::error_code(errno, std::system_category());
                }
            },
    };
}

Status swap_in(const InstalledCopy& copy, const fs::path& stage, const SwapSteps& steps, bool& keep_stage) {
    keep_stage = false;
    const fs::path new_library = stage / "lib" / "tavrin-desktop";
    const fs::path new_program = stage / "bin" / "tavrin-desktop";
    // The identities are taken before anything moves, because afterwards these paths hold other
    // files or none. The installed paths stay as they are until move_both, so the returns before
    // it have nothing to undo.
    auto library_id = file_id(new_library);
    auto program_id = file_id(new_program);
    if (!library_id || !program_id) return Error("the unpacked update in " + stage.string() + " is incomplete");
    if (auto kept = keep_previous_program(copy.program(), stage / kPreviousProgram); !kept) return kept;
    if (auto written = write_journal(stage, {*library_id, *program_id}, steps); !written) return written;

    std::optional<std::string> stuck;
    auto moved = move_both(copy, new_library, new_program, steps, stuck);
    // Without stuck, either both moves succeeded or the exchange was taken back. With it, the new
    // library stands beside the previous program, and the stage holds the previous library and the
    // journal that repair_stage needs.
    if (moved || !stuck) return moved;
    keep_stage = true;
    log::error(log::kLib, "aktualizacja: nie udalo sie przywrocic poprzedniej wersji",
               {{"path", copy.library().string()}, {"kept", stage.string()}, {"error", *stuck}});
    return Error(moved.error().text() + "; putting back " + copy.library().string() + " failed too (" + *stuck +
                 "); the previous files are kept in " + stage.string());
}

Status swap_back(const InstalledCopy& copy, const fs::path& stage, const SwapSteps& steps) {
    // The exchange in swap_in left the previous library at this path, where the new one had been
    // unpacked.
    const fs::path previous_library = stage / "lib" / "tavrin-desktop";
    const fs::path previous_program = stage / kPreviousProgram;
    std::optional<std::string> stuck;
    auto moved = move_both(copy, previous_library, previous_program, steps, stuck);
    if (moved) return moved;
    std::string text = "cannot put back the previous version: " + moved.error().text();
    if (stuck) text += "; the next start completes it from " + stage.string();
    return Error(text);
}

Status repair_stage(const InstalledCopy& copy, const fs::path& stage, const SwapSteps& steps) {
    // No journal: the swap never began, or its stage was being removed.
    if (auto journal = read_journal(stage)) {
        // The program on disk is the one starting now: the library follows it.
        const bool new_library = is(copy.library(), journal->library);
        const bool new_program = is(copy.program(), journal->program);
        // A new library with the old program means swap_in was cut short, and the previous library
        // returns. An old library with the new program means swap_back was, and the new library
        // returns. Equal answers leave nothing to move.
        if (new_library != new_program) {
            const fs::path other = stage / "lib" / "tavrin-desktop";
            std::error_code ec;
            steps.exchange(other, copy.library(), ec);
            // Returning before remove_stage keeps the other library and the journal for another
            // start.
            if (ec) return Error("cannot repair an interrupted update: " + move_error(other, copy.library(), ec));
            sync_folder(copy.lib_root());
            log::warn(log::kLib, "aktualizacja: dokonczono przerwana zamiane plikow",
                      {{"version", new_program ? "new" : "previous"}, {"stage", stage.string()}});
        }
    }
    return remove_stage(stage);
}

Status remove_stage(const fs::path& stage) {
    std::error_code ec;
    // The sync puts the journal's removal on disk before the other files go. An absent journal is
    // no error, and remove_all sets ec afresh, so the result tells about the folder as a whole.
    fs::remove(stage / kJournal, ec);
    if (!ec) sync_folder(stage);
    fs::remove_all(stage, ec);
    if (ec) return Error("cannot remove " + stage.string() + ": " + ec.message());
    return {};
}

}  // namespace tavrin::platform
