#include "whatsapp_backups.h"
#include "build_paths.h"
#include "test_registries.h"

#include "temp_home.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace whatsapp_test {

namespace fs = std::filesystem;
namespace qt = quarnel::testing;

namespace {

struct Generated {
    std::unique_ptr<qt::TempHome> home;
    std::unique_ptr<qt::GeneratedBackups> backups;
    std::string error;
};

// Lives until the program exits, then removes the tree.
Generated& state()
{
    static Generated generated = [] {
        Generated g;
        g.home = std::make_unique<qt::TempHome>();
        std::ifstream description(quarnel::testing::source_dir() / "tests/readers/whatsapp/backups.json");
        auto tree = nlohmann::json::parse(description, nullptr, false);
        if (tree.is_discarded()) {
            g.error = "backups.json does not parse";
            return g;
        }
        auto backups = qt::generate_backups(tree, g.home->root() / "gen");
        if (backups)
            g.backups = std::make_unique<qt::GeneratedBackups>(std::move(*backups));
        else
            g.error = backups.error();
        return g;
    }();
    return generated;
}

} // namespace

const qt::GeneratedBackup& generated(const std::string& folder)
{
    auto& g = state();
    if (!g.backups) throw std::runtime_error("the backup generator failed: " + g.error);
    auto* backup = g.backups->find(folder);
    if (!backup) throw std::runtime_error("no generated backup " + folder);
    return *backup;
}

quarnel::backup::format::OpenedBackup opened(const std::string& folder)
{
    auto backup = quarnel::backup::format::OpenedBackup::open(generated(folder).path, qt::test_sessions());
    if (!backup) throw std::runtime_error(backup.error().text());
    return std::move(*backup);
}

fs::path fresh_folder(const std::string& name)
{
    static std::atomic<int> counter { 0 };
    auto path = state().home->root() / "work" / (name + "-" + std::to_string(counter++));
    fs::create_directories(path);
    return path;
}

} // namespace whatsapp_test
