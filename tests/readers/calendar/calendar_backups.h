// The calendar suites' backups, generated from one description.
#pragma once

#include "backup/format/opened_backup.h"
#include "described_backups.h"
#include "test_registries.h"

#include <filesystem>
#include <string>

namespace quarnel::calendar_test {

inline std::filesystem::path calendar_backup(const std::string& folder)
{
    return quarnel::testing::described_backup("tests/readers/calendar/backups.json", folder).path;
}

// The same backup opened as the command opens it.
inline backup::format::OpenedBackup opened_calendar_backup(const std::string& folder)
{
    return QZ_MUST(
        backup::format::OpenedBackup::open(calendar_backup(folder), quarnel::testing::test_sessions()));
}

} // namespace quarnel::calendar_test
