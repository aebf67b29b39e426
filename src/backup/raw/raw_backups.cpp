#include "backup/raw/raw_backups.h"

#include "backup/catalog/backup_locations.h"
#include "backup/direct/backup_dir_facts.h"
#include "backup/direct/direct_backup_job.h"
#include "backup/format/folder_classification.h"
#include "backup/layout/backup_layout.h"
#include "core/byte_counts.h"
#include "core/path_handle.h"
#include "core/utf8.h"
#include "platform/disk_space.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/paths.h"
#include "platform/sys_error.h"

#include <algorithm>

namespace quarnel::backup::raw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view candidate_files[]
    = { layout::info_file, layout::index_file, layout::manifest_file };
constexpr int root_depth = 2;

constexpr const char* outside_roots_text
    = "Güvenlik: Bu klasör bilinen yedek konumlarından biri içinde değil, bu araçla silinemez.";
constexpr const char* active_backup_text = "Bu klasörde şu anda aktif bir yedekleme sürüyor; önce durdurun.";
constexpr const char* not_a_candidate_text
    = "Güvenlik: Bu klasör bir ham yedek klasörü değil, bu araçla silinemez.";

bool is_regular_following_links(const fs::path& path)
{
    auto status = platform::file_status(path);
    return status && status->is_regular();
}

bool is_folder_following_links(const fs::path& path)
{
    auto status = platform::file_status(path);
    return status && status->is_directory();
}

bool is_real_folder(const fs::path& path)
{
    auto status = platform::link_status(path);
    return status && status->is_directory();
}

bool exists_following_links(const fs::path& path)
{
    return platform::file_status(path).has_value();
}

bool holds_any_candidate_file(const fs::path& folder)
{
    return std::any_of(std::begin(candidate_files), std::end(candidate_files),
        [&](std::string_view name) { return is_regular_following_links(folder / name); });
}

std::optional<fs::path> resolve(const fs::path& path)
{
    auto resolved = platform::canonical_path(path);
    if (!resolved) return std::nullopt;
    return std::move(*resolved);
}

void add_root(std::vector<fs::path>& roots, const fs::path& candidate)
{
    bool taken = std::any_of(roots.begin(), roots.end(),
        [&](const fs::path& root) { return platform::same_path(root, candidate); });
    if (!taken) roots.push_back(candidate);
}

// Strictly inside: `folder` lies below `root` and is not `root` itself.
bool lies_strictly_inside(const fs::path& folder, const fs::path& root)
{
    return platform::path_is_within(folder, root) && !platform::same_path(folder, root);
}

std::string display_name_of(const fs::path& folder)
{
    if (auto info = format::read_info_plist(folder))
        if (const auto* name = core::dict_string(*info, "Device Name")) return *name;
    std::string name = folder.filename().native();
    if (name == "." || name == "..") return {};
    return core::utf8_lossy(name);
}

std::optional<std::uint64_t> modified_epoch_secs(const fs::path& folder)
{
    auto status = platform::file_status(folder);
    if (!status || status->modified_seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(status->modified_seconds);
}

RawBackupCandidate describe_candidate(const fs::path& child, const std::optional<fs::path>& active_target)
{
    auto size = direct::measure_dir_size(child);
    bool full_layout = std::all_of(std::begin(candidate_files), std::end(candidate_files),
        [&](std::string_view name) { return is_regular_following_links(child / name); });
    return RawBackupCandidate {
        // The handle the deletion takes back to this folder, whatever its bytes.
        .path = core::handle_of(child),
        .display_name = display_name_of(child),
        .size_bytes = size.total_bytes,
        .file_count = size.file_count,
        .is_complete = full_layout && format::read_snapshot_state(child) == "finished",
        .is_active = active_target && *active_target == child,
        .last_modified_epoch_secs = modified_epoch_secs(child),
    };
}

// The running backup's target folder, resolved; none when none runs or it
// does not resolve.
std::optional<fs::path> resolved_active_target(direct::DirectBackupState& backups)
{
    auto target = direct::active_backup_target_dir(backups);
    if (!target) return std::nullopt;
    return resolve(fs::path(*target));
}

} // namespace

nlohmann::ordered_json to_json(const RawBackupCandidate& candidate)
{
    nlohmann::ordered_json modified = nullptr;
    if (candidate.last_modified_epoch_secs) modified = *candidate.last_modified_epoch_secs;
    return {
        { "path", candidate.path },
        { "displayName", candidate.display_name },
        { "sizeBytes", candidate.size_bytes },
        { "sizeFormatted", core::format_size(candidate.size_bytes) },
        { "fileCount", candidate.file_count },
        { "isComplete", candidate.is_complete },
        { "isActive", candidate.is_active },
        { "lastModifiedEpochSecs", modified },
    };
}

std::vector<fs::path> known_backup_roots(const platform::VolumeSources& volumes)
{
    std::vector<fs::path> roots;
    if (auto system = platform::system_backup_dir()) add_root(roots, *system);
    if (auto app = platform::app_support_dir()) add_root(roots, *app / "Backups");
    if (auto downloads = platform::downloads_dir()) add_root(roots, *downloads / "iPhone_Backups");

    for (const auto& location : catalog::read_backup_locations())
        if (exists_following_links(location)) add_root(roots, location);

    // The volumes the volume list offers, by its rule: never the startup
    // volume, which an unlabelled "/" leaves without a name of its own.
    auto startup_label = platform::startup_volume_label(volumes);
    for (const auto& volume : platform::list_volumes(volumes)) {
        std::uint64_t total = 0;
        if (auto space = platform::free_disk_space(volume.path)) total = space->total_bytes;
        if (!platform::is_backup_volume(volume, total, startup_label, volumes)) continue;
        add_root(roots, volume.path);
    }
    return roots;
}

void inspect_raw_backup_folder(const fs::path& folder, int depth,
    const std::optional<fs::path>& active_target, std::set<fs::path>& seen,
    std::vector<RawBackupCandidate>& out)
{
    if (depth <= 0) return;
    auto entries = platform::list_folder(folder);
    if (!entries) return;
    for (const auto& entry : *entries) {
        auto child = folder / entry.name;
        // A link is never listed nor entered: what it leads to is listed by
        // its own path when that lies under a root.
        if (!is_real_folder(child)) continue;
        if (!holds_any_candidate_file(child)) {
            inspect_raw_backup_folder(child, depth - 1, active_target, seen, out);
            continue;
        }
        if (deletion::backup_folder_refusal(child)) continue;
        if (!seen.insert(child).second) continue;
        out.push_back(describe_candidate(child, active_target));
    }
}

std::vector<RawBackupCandidate> list_raw_backup_candidates(
    direct::DirectBackupState& backups, const platform::VolumeSources& volumes)
{
    auto active_target = resolved_active_target(backups);
    std::vector<RawBackupCandidate> found;
    std::set<fs::path> seen;
    for (const auto& root : known_backup_roots(volumes)) {
        // Walked by its resolved path, so that what is listed is named without links.
        if (auto resolved = resolve(root))
            inspect_raw_backup_folder(*resolved, root_depth, active_target, seen, found);
    }
    return found;
}

Result<fs::path> resolve_folder_inside_roots(const fs::path& path, const std::vector<fs::path>& roots)
{
    auto canonical = platform::canonical_path(path);
    if (!canonical) return platform::fail_os(canonical.error(), "Klasör çözümlenemedi: ");
    const fs::path& resolved = *canonical;
    for (const auto& root : roots) {
        auto resolved_root = resolve(root);
        if (resolved_root && lies_strictly_inside(resolved, *resolved_root)) return resolved;
    }
    return fail(std::string(outside_roots_text));
}

deletion::DeletionAnswers raw_backup_answers(std::string_view removal_failed_prefix)
{
    return deletion::DeletionAnswers {
        .refused = CommandError(not_a_candidate_text),
        .backup_running = CommandError(active_backup_text),
        .removal_failed = [prefix = std::string(removal_failed_prefix)](
                              int error) { return platform::os_failure(error, prefix); },
    };
}

deletion::DeletionCheck raw_backup_position_check(std::vector<fs::path> roots)
{
    return [roots = std::move(roots)](const fs::path& folder) -> Result<void> {
        for (const auto& root : roots) {
            auto resolved_root = resolve(root);
            if (!resolved_root || !lies_strictly_inside(folder, *resolved_root)) continue;
            auto below = folder.lexically_relative(*resolved_root);
            auto levels = std::distance(below.begin(), below.end());
            if (levels == 1) return {};
            if (levels == 2 && !holds_any_candidate_file(folder.parent_path())) return {};
        }
        return fail(std::string(not_a_candidate_text));
    };
}

Result<std::string> delete_raw_backup_folder(
    direct::DirectBackupState& backups, std::string_view path_text, const platform::VolumeSources& volumes)
{
    fs::path path = QZ_TRY(deletion::deletion_path(path_text));
    if (!is_folder_following_links(path)) return fail(std::string("Belirtilen klasör bulunamadı."));
    auto roots = known_backup_roots(volumes);
    QZ_TRY(resolve_folder_inside_roots(path, roots));
    auto answers = raw_backup_answers("Klasör silinirken bir hata oluştu: ");
    auto position = raw_backup_position_check(std::move(roots));
    auto target = QZ_TRY(deletion::check_backup_folder_deletion(path, answers, position, backups));
    QZ_TRY_VOID(deletion::remove_backup_folder(target, answers, position, backups));
    return std::string("Klasör kalıcı olarak silindi.");
}

} // namespace quarnel::backup::raw
