/*
 * An update passes through two calls that share the pending offer in the services: the check
 * stores what it found, and the install copies it and downloads it. The mutex guards only that
 * slot and is not held during network work. While the download runs, its callbacks turn byte
 * counts into progress events for the page.
 */
#include "commands/updater_calls.h"

#include "backup/direct/active_backup_status.h"
#include "housekeeping/update/update_exchange.h"
#include "platform/paths.h"

#include <mutex>
#include <optional>
#include <utility>

namespace quarnel::commands {

namespace {

namespace update = housekeeping::update;

constexpr std::string_view progress_event = "updater-download-progress";
constexpr std::uint64_t progress_step_bytes = 1 << 20;

// The pointer is borrowed from the shell, which keeps ownership.
Result<const update::UpdaterOptions*> options_of(const CommandContext& context)
{
    if (!context.shell || !context.shell->updater)
        return fail("The updater is not configured in this build.");
    return context.shell->updater.get();
}

} // namespace

Result<Json> updater_check(const CommandArgs&, CommandContext& context)
{
    const auto* options = QZ_TRY(options_of(context));
    auto offer = QZ_TRY(update::check_for_update(*options));
    auto& pending = context.services.pending_update();
    std::lock_guard lock(pending.mutex);
    // A failed check has already returned, so the earlier offer survives it; a successful check
    // that finds nothing clears the slot.
    pending.offer = offer;
    if (!offer) return Json(nullptr);
    return update::to_json(*offer);
}

Result<Json> updater_download_and_install(const CommandArgs&, CommandContext& context)
{
    const auto* options = QZ_TRY(options_of(context));
    std::optional<update::UpdateOffer> offer;
    {
        auto& pending = context.services.pending_update();
        std::lock_guard lock(pending.mutex);
        // Copied, not taken: the offer stays pending, so a failed download can be tried again
        // without a new check.
        offer = pending.offer;
    }
    if (!offer) return fail("No update is pending; check for updates first.");
    if (backup::direct::active_backup_snapshot(context.services.direct_backup()).is_running)
        return fail("An update cannot be installed while a backup is running.");
    auto support = platform::app_support_dir();
    if (!support) return fail("The application support folder is unknown.");
    auto app = context.app;
    auto emit = [app](std::string_view event, Json data) {
        // Without an application there is no page to tell, and the download goes on silently.
        if (!app) return;
        Json payload = { { "event", std::string(event) } };
        // Null data leaves the key out, so "Finished" carries only its event name.
        if (!data.is_null()) payload["data"] = std::move(data);
        app->emit(progress_event, payload);
    };
    // Chunks are reported in steps of about a mebibyte, not one event per read.
    std::uint64_t unreported = 0;
    auto report = [&] {
        // The exchange reads and resets the count in one step, so no byte is reported twice.
        if (unreported > 0) emit("Progress", { { "chunkLength", std::exchange(unreported, 0) } });
    };
    update::DownloadEvents events {
        [&](std::optional<std::uint64_t> length) {
            emit("Started", { { "contentLength", length ? Json(*length) : Json(nullptr) } });
        },
        [&](std::uint64_t chunk) {
            unreported += chunk;
            // Two chunks of 700000 bytes give one event of 1400000: the first stays below 1048576,
            // the second passes it.
            if (unreported >= progress_step_bytes) report();
        },
        [&] {
            // The rest below one step goes out before "Finished", so the reported lengths add up
            // to all bytes received.
            report();
            emit("Finished", nullptr);
        },
    };
    QZ_TRY(update::download_and_install(*offer, *options, *support / "Updates", events));
    return Json(nullptr);
}

} // namespace quarnel::commands
