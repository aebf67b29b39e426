/*
 * Generates backups from JSON descriptions and hands out references to the results. A process-wide
 * Tree holds the temporary home and a map from description path to outcome, so a description is
 * generated once however many tests ask for it. Both public functions create the home on first
 * need under the same mutex.
 */
#include "described_backups.h"
#include "build_paths.h"

#include "temp_home.h"

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quarnel::testing {

namespace fs = std::filesystem;

namespace {

// The map keeps failures as well as results, so a broken description is not generated again but
// throws the same error at each request. count numbers the output folders gen-0, gen-1 and so on.
struct Tree {
    std::mutex mutex;
    std::unique_ptr<TempHome> home;
    std::map<std::string, std::expected<GeneratedBackups, std::string>> generated;
    int count = 0;
};

// Lives until the program exits, then removes the tree.
Tree& tree()
{
    static Tree tree;
    return tree;
}

std::expected<GeneratedBackups, std::string> generate(const std::string& description, const fs::path& out)
{
    std::ifstream file(quarnel::testing::source_dir() / description);
    // Parsing without exceptions turns bad JSON into a discarded value; a file that cannot be
    // opened reads as empty and ends the same way.
    auto desc = nlohmann::json::parse(file, nullptr, false);
    if (desc.is_discarded()) return std::unexpected(description + " does not parse");
    return generate_backups(desc, out);
}

} // namespace

const GeneratedBackup& described_backup(const std::string& description, const std::string& folder)
{
    auto& t = tree();
    // Held during generation too, so a second thread asking for the same description waits instead
    // of generating it twice.
    std::lock_guard lock(t.mutex);
    if (!t.home) t.home = std::make_unique<TempHome>();
    auto found = t.generated.find(description);
    if (found == t.generated.end())
        found = t.generated
                    .emplace(description,
                        generate(description, t.home->root() / ("gen-" + std::to_string(t.count++))))
                    .first;
    if (!found->second) throw std::runtime_error("the backup generator failed: " + found->second.error());
    const auto* backup = found->second->find(folder);
    if (!backup) throw std::runtime_error("no generated backup " + folder + " in " + description);
    // The reference outlives the lock: map nodes do not move when others are added, and no entry
    // is erased or replaced.
    return *backup;
}

fs::path fresh_test_folder(const std::string& name)
{
    static std::atomic<int> counter { 0 };
    auto& t = tree();
    {
        std::lock_guard lock(t.mutex);
        if (!t.home) t.home = std::make_unique<TempHome>();
    }
    // One counter serves all names, so asking for "a" and then "b" gives a-0 and b-1. It is atomic
    // because the lock is already released here.
    auto path = t.home->root() / "work" / (name + "-" + std::to_string(counter++));
    fs::create_directories(path);
    return path;
}

} // namespace quarnel::testing
