/*
 * Builds the backups the comparison tests run on and a file opener they can steer. The JSON from
 * backup_desc and files_named goes through GeneratedTree to the generator, which writes it below a
 * temporary home; the tests then look the results up by folder. CountingOpener turns its counter
 * and predicate into load options.
 */
#include "comparison_fixtures.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace comparison_test {

namespace fs = std::filesystem;
namespace qt = quarnel::testing;
using quarnel::analysis::comparison::IndexLoadOptions;
using quarnel::analysis::comparison::open_stored_file;

GeneratedTree::GeneratedTree(const nlohmann::json& backups)
    : m_home(std::make_unique<qt::TempHome>())
{
    auto generated = qt::generate_backups({ { "backups", backups } }, m_home->root() / "gen");
    if (!generated) {
        ADD_FAILURE() << "the backup generator failed: " << generated.error();
        throw std::runtime_error(generated.error());
    }
    m_backups = std::move(*generated);
}

const qt::GeneratedBackup& GeneratedTree::backup(const std::string& folder) const
{
    const auto* found = m_backups.find(folder);
    if (!found) throw std::runtime_error("no generated backup " + folder);
    return *found;
}

nlohmann::json backup_desc(const std::string& folder, const std::string& last_backup, nlohmann::json files,
    const nlohmann::json& extra)
{
    nlohmann::json desc = { { "folder", folder }, { "info", { { "lastBackupDate", last_backup } } },
        { "autoDirs", false }, { "files", std::move(files) } };
    // The merge is recursive, so an extra of {"info": {"lastBackupDate": null}} replaces that date
    // and leaves the other keys of "info" alone.
    desc.update(extra, true);
    return desc;
}

nlohmann::json files_named(std::initializer_list<const char*> names)
{
    nlohmann::json files = nlohmann::json::array();
    for (const char* name : names)
        files.push_back(
            { { "domain", "HomeDomain" }, { "path", std::string("Library/") + name }, { "content", name } });
    return files;
}

IndexLoadOptions CountingOpener::options(unsigned readers) const
{
    // The lambda holds its own reference to the counter, so the options may outlive the opener.
    // Refused opens are counted too.
    return { .readers = readers,
        .opener
        = [opened = opened, fails = fails](const fs::path& path) -> quarnel::Result<quarnel::core::UniqueFd> {
            ++*opened;
            if (fails && fails(path)) return quarnel::fail("Permission denied (os error 13)");
            return open_stored_file(path);
        } };
}

} // namespace comparison_test
