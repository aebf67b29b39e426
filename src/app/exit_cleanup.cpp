#include "app/exit_cleanup.h"

#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/backup_sqlite.h"
#include "core/log.h"
#include "device/services/consent/capture_consent.h"
#include "platform/identity.h"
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

} // namespace

void remove_scratch_before_exit(std::chrono::steady_clock::time_point deadline)
{
    runtime::close_scratch_area(deadline);
    remove_own_folders(deadline);
    backup::format::remove_database_copies();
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
            services->sessions().clear();
        } catch (const std::exception& e) {
            log::warn("quarnel_lib", "dropping the unlocked backups failed: {}", e.what());
        }
    }
    // Workers may still hold sessions and write into their folders; the
    // removal does not wait for them and leaves nothing they write.
    remove_own_folders(std::chrono::steady_clock::now() + scratch_budget);
    // The copies of plain backups' databases in the temporary folder; a panic
    // that the program survives keeps them for reuse.
    if (area == ScratchArea::Close) backup::format::remove_database_copies();
}

} // namespace quarnel::app
