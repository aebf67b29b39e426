#include "analysis/comparison/compare_backups.h"

#include "backup/direct/direct_backup_job.h"
#include "backup/format/folder_classification.h"
#include "core/plist.h"
#include "platform/volumes.h"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace quarnel::analysis::comparison {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view finished_state = "finished";

// The first of `keys` whose value in the folder's property list `name` is
// text, an empty text included; none when the file is missing, does not
// parse, has no dictionary root or no such key.
std::optional<std::string> read_plist_text(
    const fs::path& folder, std::string_view name, std::initializer_list<std::string_view> keys)
{
    auto root = backup::format::read_property_list_file(folder / name);
    if (!root || !root->as_dict()) return std::nullopt;
    for (auto key : keys)
        if (const auto* text = core::dict_string(*root, key)) return *text;
    return std::nullopt;
}

std::optional<double> read_last_backup_date(const fs::path& folder)
{
    auto root = backup::format::read_property_list_file(folder / "Info.plist");
    if (!root || !root->as_dict()) return std::nullopt;
    const auto* value = root->as_dict()->find("Last Backup Date");
    if (!value || !value->as_date()) return std::nullopt;
    return value->as_date()->seconds;
}

std::optional<std::string> device_identity(const fs::path& folder)
{
    return read_plist_text(
        folder, "Info.plist", { "Unique Identifier", "Target Identifier", "Serial Number" });
}

std::string snapshot_state(const fs::path& folder)
{
    return read_plist_text(folder, "Status.plist", { "SnapshotState" }).value_or("unknown");
}

// The target folder of a direct backup whose engine still runs, read under
// the job's lock; none when no engine runs.
std::optional<std::string> running_backup_target(backup::direct::DirectBackupState& backups)
{
    auto& slot = backups.slot;
    auto guard = slot.mutex.lock();
    if (!slot.job || !slot.job->is_live()) return std::nullopt;
    return slot.job->target_dir;
}

bool written_by_running_backup(
    const fs::path& older, const fs::path& newer, backup::direct::DirectBackupState& backups)
{
    auto target = running_backup_target(backups);
    if (!target) return false;
    std::error_code error;
    auto canonical = fs::canonical(fs::path(*target), error);
    if (error) return false;
    return platform::path_is_within(older, canonical) || platform::path_is_within(newer, canonical);
}

Result<SharedDifferences> compute_differences(
    const fs::path& older, const fs::path& newer, const IndexLoadOptions& options)
{
    auto older_index = QZ_TRY(load_backup_index(older, options));
    auto newer_index = QZ_TRY(load_backup_index(newer, options));
    return std::make_shared<const IndexDifferences>(compare_indexes(older_index, newer_index));
}

// The differences from the cache when both index files can be identified;
// otherwise computed directly, so that the failure texts come in the order of
// the loads (the older index's, then the newer's).
Result<SharedDifferences> differences_of(const fs::path& older, const fs::path& newer, bool provisional,
    ComparisonCache& cache, const IndexLoadOptions& options)
{
    auto compute = [&] { return compute_differences(older, newer, options); };
    if (provisional) return compute();
    auto older_file = checked_index_file(older);
    auto newer_file = checked_index_file(newer);
    if (!older_file || !newer_file) return compute();
    auto older_files = stored_files_stamp(older);
    auto newer_files = stored_files_stamp(newer);
    if (!older_files || !newer_files) return compute();
    return cache.find_or_compute(
        { older, newer, older_file->identity, newer_file->identity, *older_files, *newer_files }, compute);
}

Result<ComparisonPage> compare_checked(const ComparisonRequest& request, ComparisonCache& cache,
    backup::direct::DirectBackupState& backups, const IndexLoadOptions& options)
{
    std::error_code error;
    auto older = fs::canonical(fs::path(request.older_backup_path), error);
    if (error) return fail("Cannot open older backup: " + os_error_text(error));
    auto newer = fs::canonical(fs::path(request.newer_backup_path), error);
    if (error) return fail("Cannot open newer backup: " + os_error_text(error));

    bool provisional = written_by_running_backup(older, newer, backups);
    if (platform::same_path(older, newer))
        return fail("Choose two different backups / İki farklı yedek seçin");

    auto older_device = device_identity(older);
    if (!older_device) return fail("Older backup has no device identity / Eski yedekte cihaz kimliği yok");
    auto newer_device = device_identity(newer);
    if (!newer_device) return fail("Newer backup has no device identity / Yeni yedekte cihaz kimliği yok");
    if (*older_device != *newer_device)
        return fail("Backups belong to different devices / Yedekler farklı cihazlara ait");

    auto older_date = read_last_backup_date(older);
    auto newer_date = read_last_backup_date(newer);
    if (older_date && newer_date && *older_date >= *newer_date)
        return fail("Older backup must precede newer backup / Eski yedeğin tarihi yeni yedekten önce olmalı");

    auto older_state = snapshot_state(older);
    auto newer_state = snapshot_state(newer);
    if (older_state != finished_state || newer_state != finished_state)
        return fail("Both backups must be finished before comparison / Karşılaştırma için iki yedek de "
                    "tamamlanmış olmalı");

    auto differences = QZ_TRY(differences_of(older, newer, provisional, cache, options));
    return ComparisonPage { std::move(differences), std::move(older_state), std::move(newer_state),
        request.offset, request.limit, provisional };
}

} // namespace

Result<ComparisonPage> compare_backups(const ComparisonRequest& request, ComparisonCache& cache,
    backup::direct::DirectBackupState& backups, const IndexLoadOptions& options)
{
    try {
        return compare_checked(request, cache, backups, options);
    } catch (const Panic& raised) {
        // panic() ran the hook before it threw.
        return fail("Backup comparison interrupted: " + raised.message());
    } catch (const std::exception& exception) {
        core::run_panic_hook(Panic(exception.what()));
        return fail(std::string("Backup comparison interrupted: ") + exception.what());
    }
}

} // namespace quarnel::analysis::comparison
