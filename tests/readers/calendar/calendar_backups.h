// The calendar suites' backups, generated from one description.
#pragma once

#include "described_backups.h"

#include <filesystem>
#include <string>

namespace quarnel::calendar_test {

inline std::filesystem::path calendar_backup(const std::string& folder)
{
    return quarnel::testing::described_backup("tests/readers/calendar/backups.json", folder).path;
}

} // namespace quarnel::calendar_test
