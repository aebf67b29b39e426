#include "app/exit_cleanup.h"

#include "backup/crypto/unlocked_sessions.h"
#include "backup/deletion/deletion_guard.h"
#include "backup/format/backup_sqlite.h"
#include "backup/format/opened_backup_cache.h"
#include "core/log.h"
#include "device/services/consent/capture_consent.h"
#include "platform/files/folders.h"
#include "platform/identity.h"
#include "platform/unfinished_outputs.h"
#include "runtime/scratch_area.h"

namespace quarnel::app {

namespace {

// How long the clean-up gives the folders in the making and a folder that
// keeps refusing its removal; the exit must come within seconds of a quit
// signal whatever the workers do.
constexpr std::chrono::milliseconds scratch_budget { 1500 };

void remove_own_folders(std::chrono::steady_clock::time_point deadline)
{
    if (auto root = runtime::scratch_root())
        runtime::remove_decrypted_dirs_of(
            *root, static_cast<std::uint32_t>(platform::process_id()), deadline);
}

// Closes the register of unfinished outputs, so that no export begins a file
// from now on, and removes the files of exports still running: their
// temporary and partial files in the user's folders. A file renamed into
// place meanwhile is whole and stays.
void remove_unfinished_outputs(std::chrono::steady_clock::time_point deadline)
{
    auto files = platform::close_unfinished_outputs(deadline);
    if (!files) return; // a creation held the lock: the next start removes them
    for (const auto& file : *files)
        (void)backup::deletion::remove_unfinished_output(file);
    platform::remove_unfinished_output_list();
}

} // namespace

void remove_scratch_before_exit(std::chrono::steady_clock::time_point deadline)
{
    runtime::close_scratch_area(deadline);
    remove_unfinished_outputs(deadline);
    remove_own_folders(deadline);
    backup::format::remove_database_copies();
}

std::size_t sweep_unfinished_outputs()
{
    std::size_t removed = 0;
    for (const auto& stale : platform::stale_unfinished_output_lists()) {
        for (const auto& file : stale.list.files)
            if (backup::deletion::remove_unfinished_output(file, stale.list.owner)) ++removed;
        platform::remove_stale_unfinished_output_list(stale);
    }
    return removed;
}

void cleanup_after_panic(commands::AppServices* services, ScratchArea area)
{
    // First, so that no decrypted folder appears while the rest runs.
    if (area == ScratchArea::Close)
        runtime::close_scratch_area(std::chrono::steady_clock::now() + scratch_budget);
    if (services) {
        services->consent().reset();
        // The clean-up may run inside the panic hook or during exit; a failure
        // of one step must not keep the next from running.
        try {
            // The kept backups hold sessions too.
            services->opened_backups().clear();
            services->sessions().clear();
        } catch (const std::exception& e) {
            log::warn("quarnel_lib", "dropping the unlocked backups failed: {}", e.what());
        }
    }
    // Workers may still hold sessions and write into their folders; the
    // removal does not wait for them and leaves nothing they write.
    remove_own_folders(std::chrono::steady_clock::now() + scratch_budget);
    if (area == ScratchArea::Close)
        remove_unfinished_outputs(std::chrono::steady_clock::now() + scratch_budget);
    // The copies of plain backups' databases in the temporary folder; a panic
    // that the program survives keeps them for reuse.
    if (area == ScratchArea::Close) backup::format::remove_database_copies();
}

} // namespace quarnel::app
