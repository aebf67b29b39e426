// Backup passwords kept for the user by the desktop's secret store: one item
// of the service "com.quarnel.backuppassword" per backup identifier. Nothing
// else of the system stores a password. Every operation is best effort and
// never fails; each blocks for at most the store's time limit. Any thread but
// the main one; nothing here logs a password.
#pragma once

#include "platform/secret_store.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::backup::crypto {

inline constexpr std::string_view backup_password_service = "com.quarnel.backuppassword";

// The identifier a save forms: the last component of the backup folder path as
// given (invalid UTF-8 replaced by U+FFFD), or the whole path text when it has
// none (the root folder, say). Not canonicalised, case kept; it equals the
// `id` of the backup's summary.
std::string backup_password_identifier(const std::filesystem::path& backup_folder);

// Replaces the saved password of the backup (delete, then add); failures are
// dropped.
void save_backup_password(
    platform::SecretStore& store, const std::filesystem::path& backup_folder, std::string_view password);

// The saved password of `backup_id`; none when there is none, it cannot be
// read, it is empty or it is not valid UTF-8.
std::optional<std::string> saved_backup_password(platform::SecretStore& store, std::string_view backup_id);

// Removes the saved password of `backup_id`, whatever the outcome.
void delete_saved_backup_password(platform::SecretStore& store, std::string_view backup_id);

// The secret store of backup passwords on this desktop (the Secret Service).
std::unique_ptr<platform::SecretStore> open_backup_password_store();

} // namespace quarnel::backup::crypto
