// The backups the WhatsApp suites read, generated once per test program from
// backups.json beside this file and removed at exit; and small helpers.
#pragma once

#include "backup/format/opened_backup.h"
#include "backupgen.h"

#include <filesystem>
#include <string>

namespace whatsapp_test {

// The generated backup in `folder` (see backups.json); fails the calling test
// when the generator fails.
const quarnel::testing::GeneratedBackup& generated(const std::string& folder);
// The same, opened as a command opens it.
quarnel::backup::format::OpenedBackup opened(const std::string& folder);
// A fresh empty folder below the test program's temporary tree.
std::filesystem::path fresh_folder(const std::string& name);

} // namespace whatsapp_test
