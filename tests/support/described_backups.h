// Backups a test program describes in a JSON file of the source tree (the
// generator's format, tests/fixtures/backupgen/README.md), generated on first
// use into one temporary tree of the program and removed when it exits.
#pragma once

#include "backupgen.h"

#include <filesystem>
#include <string>

namespace quarnel::testing {

// The backup generated into `folder` from the description at `description`
// (relative to the source tree, e.g. "tests/readers/calendar/backups.json");
// throws, failing the calling test, when the generator fails or made no such
// folder.
const GeneratedBackup& described_backup(const std::string& description, const std::string& folder);

// A fresh empty folder below the same temporary tree.
std::filesystem::path fresh_test_folder(const std::string& name);

} // namespace quarnel::testing
