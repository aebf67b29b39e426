/*
 * Gives the WhatsApp suites their generated backups by folder name. `opened` takes the path from
 * `generated` and opens it with the test sessions, throwing the error's text on failure.
 * `fresh_folder` passes its name to the shared test helper.
 */
#include "whatsapp_backups.h"
#include "described_backups.h"
#include "test_registries.h"

#include <stdexcept>

namespace whatsapp_test {

namespace fs = std::filesystem;
namespace qt = quarnel::testing;

const qt::GeneratedBackup& generated(const std::string& folder)
{
    return qt::described_backup("tests/readers/whatsapp/backups.json", folder);
}

quarnel::backup::format::OpenedBackup opened(const std::string& folder)
{
    auto backup = quarnel::backup::format::OpenedBackup::open(generated(folder).path, qt::test_sessions());
    if (!backup) throw std::runtime_error(backup.error().text());
    return std::move(*backup);
}

fs::path fresh_folder(const std::string& name)
{
    return qt::fresh_test_folder(name);
}

} // namespace whatsapp_test
