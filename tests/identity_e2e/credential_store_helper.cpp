// One credential-store operation per process, so a test can check that an
// entry written by one run is found by the next.
// Usage: credential_store_helper set|get|delete <service> <account> [secret]
// get prints the secret, or exits 3 when there is none.
#include <cstdio>
#include <string>

#include "platform/credential_store.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    auto made = tavrin::platform::CredentialStore::create();
    if (!made) return 1;
    auto& store = *made;
    const std::string op = argv[1], service = argv[2], account = argv[3];
    if (op == "set" && argc == 5) {
        auto st = store->set(service, account, argv[4]);
        if (!st) std::fprintf(stderr, "%s\n", st.error().text().c_str());
        return st ? 0 : 1;
    }
    if (op == "get") {
        auto got = store->get(service, account);
        if (!got) {
            std::fprintf(stderr, "%s\n", got.error().text().c_str());
            return 1;
        }
        if (!*got) return 3;
        std::fputs((*got)->c_str(), stdout);
        return 0;
    }
    if (op == "delete") return store->remove(service, account) ? 0 : 1;
    return 2;
}
