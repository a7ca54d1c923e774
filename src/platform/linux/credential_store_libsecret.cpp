// Credential entries in the Secret Service (gnome-keyring and the like)
// through libsecret: one item per service and account, stored in the default
// collection so it survives restarts.
#include <libsecret/secret.h>

#include <memory>

#include "platform/credential_store.h"

namespace tavrin::platform {
namespace {

// Every call in this store passes the same two attributes with this schema, so an item written by
// set() is the one get() and remove() match. DONT_MATCH_NAME leaves the schema name out of the
// match, so an item with equal attributes under another schema name is found too.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "app.tavrin.desktop.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &kSchema;
}

// The store's own message; libsecret never puts the secret into it.
Error take_error(GError* err, const char* what) {
    // Takes ownership of err: the message is copied before the free, and the caller must not use
    // err again. A null err is allowed and gives the bare text, which set() needs when the store
    // call fails without an error.
    std::string text = what;
    if (err && err->message) text += std::string(": ") + err->message;
    if (err) g_error_free(err);
    return Error(text);
}

class LibsecretStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
        GError* err = nullptr;
        // Blocks until the service answers. The attributes are name and value pairs, and the
        // closing nullptr ends the list.
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &err, "service", service.c_str(), "account",
                                                    account.c_str(), nullptr);
        if (err) return take_error(err, "secret service lookup failed");
        // A missing entry is a success with an empty optional, so callers can tell it from a
        // failed lookup.
        if (!secret) return std::optional<std::string>();
        std::string out(secret);
        secret_password_free(secret);
        return std::optional<std::string>(std::move(out));
    }

    Status set(const std::string& service, const std::string& account, const std::string& secret) override {
        GError* err = nullptr;
        const std::string label = service + " " + account;
        // An item with the same service and account is updated, not duplicated. The label is for
        // display and takes no part in matching.
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &err, "service", service.c_str(), "account",
                                                 account.c_str(), nullptr);
        if (err || !ok) return take_error(err, "secret service store failed");
        return {};
    }

    Status remove(const std::string& service, const std::string& account) override {
        GError* err = nullptr;
        // False without an error means nothing matched: already gone.
        secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "account", account.c_str(),
                                   nullptr);
        if (err) return take_error(err, "secret service delete failed");
        return {};
    }
};

}  // namespace

// Does not contact the service, so an unreachable one shows up as an error from the first get(),
// set() or remove().
Result<std::unique_ptr<CredentialStore>> CredentialStore::create() {
    return std::unique_ptr<CredentialStore>(std::make_unique<LibsecretStore>());
}

}  // namespace tavrin::platform
