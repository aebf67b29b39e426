// Helpers shared by the suites of the backup file listing and the backup
// databases: an application for commands run in this process, and what a listing of a
// generated backup must show, derived from the generator's record.
#pragma once

#include "backup/format/opened_backup.h"
#include "backupgen.h"
#include "command_call.h"
#include "shell/headless/headless_application.h"
#include "test_registries.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::backup_files_test {

namespace qt = quarnel::testing;

// One application for a run of commands (through qt::call), so that unlock,
// list and close share the process's registry, with scripted answers for its
// dialogs.
class CommandRunner {
public:
    explicit CommandRunner(std::vector<std::string> dialog_answers = {})
        : m_app(std::make_shared<shell::headless::HeadlessApplication>(std::move(dialog_answers)))
    {
    }

    shell::headless::HeadlessApplication& app() { return *m_app; }
    commands::CommandApplicationHandle handle() const { return m_app; }

private:
    std::shared_ptr<shell::headless::HeadlessApplication> m_app;
};

// The backup at `folder` opened as a command opens it (through `sessions`);
// a backup that does not open ends the run with the opening's text.
inline backup::format::OpenedBackup opened_backup(const std::filesystem::path& folder,
    const backup::crypto::UnlockedSessionRegistry& sessions = qt::test_sessions())
{
    return QZ_MUST(backup::format::OpenedBackup::open(folder, sessions));
}

// Folds A-Z only, as SQLite's lower() does.
inline std::string ascii_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The regular files a listing shows for `query`, in listing order (domain,
// relative path, file ID, in byte order).
inline std::vector<const qt::GeneratedFile*> listed_files(
    const qt::GeneratedBackup& backup, const std::string& query)
{
    std::vector<const qt::GeneratedFile*> files;
    auto needle = ascii_lower(query);
    for (const auto& file : backup.files) {
        if (file.flags != 1 || !file.in_index || file.relative_path.empty()) continue;
        if (ascii_lower(file.relative_path).find(needle) == std::string::npos
            && ascii_lower(file.domain).find(needle) == std::string::npos)
            continue;
        files.push_back(&file);
    }
    std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) {
        return std::tie(a->domain, a->relative_path, a->file_id)
            < std::tie(b->domain, b->relative_path, b->file_id);
    });
    return files;
}

// The file name a listing shows for an index path.
inline std::string expected_name(const std::string& relative_path)
{
    auto slash = relative_path.rfind('/');
    return slash == std::string::npos ? relative_path : relative_path.substr(slash + 1);
}

inline std::vector<std::filesystem::path> entries_named(
    const std::filesystem::path& folder, std::string_view prefix)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    return found;
}

} // namespace quarnel::backup_files_test
