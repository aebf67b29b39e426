/*
 * Stores, finds and removes one password per backup in a secret store that the caller opens and
 * passes in; no state is kept here between calls. Saving derives the identifier from the folder
 * path, while lookup and deletion take it ready-made, so callers of those must pass the same text
 * that a save would form.
 */
#include "backup/crypto/backup_passwords.h"

#include "core/utf8.h"

namespace quarnel::backup::crypto {

namespace fs = std::filesystem;

std::string backup_password_identifier(const fs::path& backup_folder)
{
    // The last named component: "a/b/" and "a/b/." name the folder b as much
    // as "a/b" does; a path ending in ".." or the root has none.
    fs::path last;
    for (const auto& component : backup_folder) {
        // A trailing slash yields an empty component, which would otherwise overwrite the folder
        // name already in `last`.
        if (component.empty() || component == ".") continue;
        last = component;
    }
    // "a/.." ends with "..", which would be the same identifier for unrelated folders.
    if (last.empty() || last == ".." || last == backup_folder.root_path() || last == "/")
        return core::path_to_utf8_lossy(backup_folder);
    return core::path_to_utf8_lossy(last);
}

void save_backup_password(
    platform::SecretStore& store, const fs::path& backup_folder, std::string_view password)
{
    auto identifier = backup_password_identifier(backup_folder);
    store.remove(identifier);
    store.store(identifier, { reinterpret_cast<const unsigned char*>(password.data()), password.size() });
}

std::optional<std::string> saved_backup_password(platform::SecretStore& store, std::string_view backup_id)
{
    auto secret = store.lookup(backup_id);
    if (!secret || secret->empty() || !core::is_valid_utf8(*secret)) return std::nullopt;
    return secret;
}

void delete_saved_backup_password(platform::SecretStore& store, std::string_view backup_id)
{
    store.remove(backup_id);
}

std::unique_ptr<platform::SecretStore> open_backup_password_store()
{
    return platform::open_secret_service_store(std::string(backup_password_service));
}

} // namespace quarnel::backup::crypto
