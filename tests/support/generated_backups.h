// Encrypted and plain backups generated once per test binary by the Python
// generator, shared (read-only) by the suites that unlock and read them.
#pragma once

#include "backupgen.h"

#include <filesystem>
#include <string>

namespace backup_crypto_test {

// The generated tree; generated on first use, removed at exit. Fails the
// calling test when the generator fails.
const quarnel::testing::GeneratedBackups& generated_backups();
// The backup generated into `folder`; aborts the test when there is none.
const quarnel::testing::GeneratedBackup& generated(const std::string& folder);

// Names of the folders directly in `root` that begin with "kqz_decrypted_pid_".
std::vector<std::string> session_folders(const std::filesystem::path& root);

} // namespace backup_crypto_test
