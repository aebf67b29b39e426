/*
 * Builds the bundle of shared services that command bodies work with. Each call makes fresh
 * registries, caches and state objects, while the task runtime comes from one process-wide
 * instance that all bundles share. That runtime goes into the bundle directly and also into the
 * listing-order cache, wrapped in a function that hands the cache's tasks to the workers.
 */
#include "app/app_services.h"

#include "analysis/comparison/comparison_cache.h"
#include "backup/crypto/unlocked_sessions.h"
#include "backup/direct/direct_backup_job.h"
#include "backup/files/listing_order.h"
#include "backup/format/opened_backup_cache.h"
#include "commands/analysis_runs.h"
#include "device/pairing/pairing.h"
#include "device/services/consent/capture_consent.h"
#include "device/services/syslog/live_syslog.h"
#include "housekeeping/update/update_exchange.h"
#include "readers/message_windows/kept_messages.h"
#include "runtime/task_runtime.h"

#include <algorithm>
#include <thread>

namespace quarnel::app {

namespace {

// The static is initialised once, even when several threads make the first call together.
// hardware_concurrency() may return 0 when the count is unknown; std::max then still yields 4, and
// a 16-thread machine yields 16.
std::shared_ptr<runtime::TaskRuntime> process_task_runtime()
{
    // Never destroyed: a worker may still hold a task when the process exits.
    static auto* runtime = new std::shared_ptr<runtime::TaskRuntime>(
        std::make_shared<runtime::TaskRuntime>(std::max(4u, std::thread::hardware_concurrency()), 32));
    // Callers get a copy of the pointer, so the count never falls to zero when a bundle is
    // released.
    return *runtime;
}

} // namespace

std::shared_ptr<commands::AppServices> make_app_services(std::shared_ptr<platform::MediaServer> media_server)
{
    // Held in a local because it is used twice: the lambda below keeps its own copy, and the
    // bundle takes another.
    auto runtime = process_task_runtime();
    // The first page of a listing is answered before its order is sorted; the
    // sort runs on a worker after it.
    auto spawn = [runtime](std::function<void()> task) { runtime->spawn(std::move(task)); };
    // Designated initialisers must follow the order in which AppServiceParts declares its fields,
    // so a new service has to be added at its field's place.
    return std::make_shared<commands::AppServices>(commands::AppServiceParts {
        .runtime = runtime,
        .sessions = std::make_shared<backup::crypto::UnlockedSessionRegistry>(),
        .consent = std::make_shared<device::services::consent::CaptureConsentStore>(),
        .pairing = std::make_shared<device::pairing::PairedDeviceCache>(),
        .direct_backup = std::make_shared<backup::direct::DirectBackupState>(),
        .live_syslog = std::make_shared<device::services::syslog::LiveSyslog>(),
        .pending_update = std::make_shared<housekeeping::update::PendingUpdate>(),
        .comparison_cache = std::make_shared<analysis::comparison::ComparisonCache>(
            analysis::comparison::ComparisonCache::default_capacity,
            analysis::comparison::comparison_fingerprint_file()),
        .listing_orders = std::make_shared<backup::files::ListingOrderCache>(
            4, backup::files::listing_order_dir(), std::move(spawn)),
        .opened_backups = std::make_shared<backup::format::OpenedBackupCache>(),
        .analysis_runs = std::make_shared<commands::AnalysisRuns>(),
        .kept_messages = std::make_shared<readers::message_windows::KeptMessageReadings>(),
        .media_server = std::move(media_server),
    });
}

} // namespace quarnel::app
