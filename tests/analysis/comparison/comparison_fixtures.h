// Backups for the comparison suites, written by the backup generator into a
// private home tree that goes with the fixture, and a stored-file opener that
// counts the files a comparison reads and fails where a test says.
#pragma once

#include "analysis/comparison/backup_index.h"
#include "backupgen.h"
#include "temp_home.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace comparison_test {

// Dates of an older and a newer backup.
inline constexpr const char* older_date = "2025-03-14T09:26:53Z";
inline constexpr const char* newer_date = "2025-04-01T10:00:00Z";

class GeneratedTree {
public:
    // Generates {"backups": backups} below the fixture's home; the test
    // fails (and throws) when the generator does.
    explicit GeneratedTree(const nlohmann::json& backups);

    const quarnel::testing::GeneratedBackup& backup(const std::string& folder) const;
    std::filesystem::path path(const std::string& folder) const { return backup(folder).path; }
    const std::filesystem::path& root() const { return m_backups.root; }
    quarnel::testing::TempHome& home() { return *m_home; }

private:
    std::unique_ptr<quarnel::testing::TempHome> m_home;
    quarnel::testing::GeneratedBackups m_backups;
};

// A backup of the generator's default device, finished, dated `last_backup`
// (ISO 8601), with `files` (file entries of the generator) and no directory
// rows; `extra` is merged over it.
nlohmann::json backup_desc(const std::string& folder, const std::string& last_backup,
    nlohmann::json files = nlohmann::json::array(), const nlohmann::json& extra = nlohmann::json::object());

// Files of HomeDomain at "Library/{name}", each holding its name.
nlohmann::json files_named(std::initializer_list<const char*> names);

// Counts the stored files opened through it; `fails` (when set) decides which
// paths fail to open, as an unreadable file would.
struct CountingOpener {
    std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);
    std::function<bool(const std::filesystem::path&)> fails;

    quarnel::analysis::comparison::IndexLoadOptions options(unsigned readers = 0) const;
};

} // namespace comparison_test
