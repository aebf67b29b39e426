#include "app/exit_cleanup.h"

#include "backup/crypto/unlocked_sessions.h"
#include "core/log.h"
#include "device/services/consent/capture_consent.h"
#include "runtime/scratch_area.h"

#include <unistd.h>

namespace quarnel::app {

void cleanup_after_panic(runtime::AppServices* services)
{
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
    if (auto root = runtime::scratch_root())
        runtime::remove_decrypted_dirs_of(*root, static_cast<std::uint32_t>(::getpid()));
}

} // namespace quarnel::app
