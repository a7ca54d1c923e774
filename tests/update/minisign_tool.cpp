/*
 * Runs the minisign program as a child process to make key pairs and signatures for tests.
 * generate_key leaves both key files in the folder, and sign later hands the secret file to the
 * program by path, so the folder must outlive the keys' use. A nonzero exit status becomes an
 * empty result with the program's error output in `error`.
 */
#include "update/minisign_tool.h"

#include <atomic>

#include "support/child_process.h"
#include "support/temp_tree.h"
#include "lib/core/base64.h"
#include "update/release_comment.h"

namespace tavrin::update::testing {
namespace fs = std::filesystem;

std::string MinisignKey::configured() const { return base64_encode(public_text); }

std::optional<MinisignKey> generate_key(const fs::path& folder, const std::string& name, std::string& error) {
    MinisignKey key{folder / (name + ".pub"), folder / (name + ".key"), {}};
    // -W makes a key without a password, so the program does not stop to ask for one.
    auto done = test::run_program({"minisign", "-G", "-f", "-W", "-p", key.public_file.string(), "-s",
                                   key.secret_file.string()});
    if (done.status != 0) {
        error = "minisign -G failed: " + done.err;
        return std::nullopt;
    }
    key.public_text = test::read_file(key.public_file);
    return key;
}

Signing release(const std::string& version) { return {release_comment(version, "linux-x86_64")}; }

std::optional<std::string> sign(const MinisignKey& key, const fs::path& folder, const std::string& data,
                                const Signing& how, std::string& error) {
    // Gives each call in this process its own file name, so signatures made in one folder don't
    // overwrite each other.
    static std::atomic<int> counter{0};
    const fs::path file = folder / ("signed-" + std::to_string(counter++));
    test::write_file(file, data);
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", key.secret_file.string(), "-m", file.string(), "-x",
                                  sig.string(), "-t", how.trusted_comment};
    if (how.legacy) argv.push_back("-l");
    auto done = test::run_program(argv);
    if (done.status != 0) {
        error = "minisign -S failed: " + done.err;
        return std::nullopt;
    }
    return test::read_file(sig);
}

}  // namespace tavrin::update::testing
