#include "backup/custom_backup.h"

#include "backup/backup_locations.h"
#include "backup/folder_classification.h"
#include "direct_backup/direct_backup_job.h"
#include "platform/volumes.h"

#include <algorithm>
#include <sys/stat.h>

namespace quarnel::backup {

namespace fs = std::filesystem;

namespace {

using Tag = BackupFolderKind::Tag;

bool is_backup_kind(Tag tag) { return tag == Tag::Complete || tag == Tag::Encrypted || tag == Tag::Incomplete; }

struct FoundBackup {
    BackupSummary summary;
    fs::path folder;
};

// Newest first by the RFC 3339 texts, which sort as bytes; undated ones last.
void order_newest_first(std::vector<FoundBackup>& found) {
    std::stable_sort(found.begin(), found.end(), [](const FoundBackup& a, const FoundBackup& b) {
        const auto& x = a.summary.last_backup_date;
        const auto& y = b.summary.last_backup_date;
        if (x && y) return *x > *y;
        return x.has_value() && !y.has_value();
    });
}

// What an interrupted device backup leaves behind identifies the device: its
// Info.plist is written first, its status and index next. An application
// bundle or a project folder may hold an "Info.plist" too, and deleting one
// of those recursively would be a disaster.
bool looks_like_device_backup(const fs::path& folder) {
    if (auto info = read_property_list_file(folder / "Info.plist")) {
        for (const char* key : { "Target Identifier", "Unique Identifier", "Product Type", "Device Name" }) {
            auto value = plist_dict_string(info->get(), key);
            if (value && !value->empty()) return true;
        }
    }
    if (read_snapshot_state(folder)) return true;
    auto schema = check_manifest_db_schema(folder / "Manifest.db");
    return schema && *schema;
}

bool is_symbolic_link(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The folder named by the path's last plain component, without the trailing
// "/" or "/." that would make a link look like the folder it points to; none
// for a path ending in ".." or naming the root.
std::optional<fs::path> folder_itself(const fs::path& path) {
    std::vector<fs::path> parts(path.begin(), path.end());
    while (!parts.empty() && (parts.back().empty() || parts.back() == ".")) parts.pop_back();
    if (parts.empty() || parts.back() == ".." || parts.back() == path.root_directory()) return std::nullopt;
    fs::path folder;
    for (const auto& part : parts) folder /= part;
    return folder;
}

// A running backup writes into its target folder's device sub-folder; the
// folder must neither be that target, lie inside it nor contain it.
bool touches_running_backup(const fs::path& folder) {
    auto target = direct_backup::active_backup_target_dir();
    if (!target) return false;
    std::error_code error;
    auto resolved_folder = fs::canonical(folder, error);
    if (error) return true;
    // The engine may not have made the target yet; resolve what exists of it.
    auto resolved_target = fs::weakly_canonical(fs::absolute(*target, error), error);
    if (error) return false;
    return platform::path_is_within(resolved_folder, resolved_target)
        || platform::path_is_within(resolved_target, resolved_folder);
}

} // namespace

Result<BackupSummary> check_custom_backup_path(const std::string& custom_path) {
    fs::path folder(custom_path);
    if (!is_existing_folder(folder)) return fail(ErrorCode::BackupDirNotFound, custom_path);

    // A corrupt folder is no reason to stop: the backup may lie below it.
    if (auto kind = classify_backup_folder(folder)) {
        if (kind->tag == Tag::ExtractedArchive) return fail(ErrorCode::BackupExtractedArchive, custom_path);
        if (is_backup_kind(kind->tag)) {
            if (auto summary = read_backup_summary(folder)) {
                (void)append_backup_location(folder);
                return std::move(*summary);
            }
        }
    }

    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return fail(ErrorCode::BackupNotValid, custom_path);
    std::vector<FoundBackup> found;
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::path child = it->path();
        if (!is_existing_folder(child)) continue;
        // Extracted archives, folders that are no backup and corrupt ones give no summary.
        if (auto summary = read_backup_summary(child)) found.push_back({ std::move(*summary), child });
    }
    if (found.empty()) return fail(ErrorCode::BackupNotValid, custom_path);
    order_newest_first(found);
    (void)append_backup_location(folder);
    (void)append_backup_location(found.front().folder);
    return std::move(found.front().summary);
}

Result<void> delete_incomplete_backup(const std::string& backup_path) {
    fs::path folder(backup_path);
    if (!is_existing_folder(folder)) return fail(ErrorCode::BackupDirNotFound, backup_path);
    auto kind = QZ_TRY(classify_backup_folder(folder));
    auto itself = folder_itself(folder);
    if (kind.tag != Tag::Incomplete || !itself || is_symbolic_link(*itself) || !looks_like_device_backup(*itself)
        || touches_running_backup(*itself))
        return fail(ErrorCode::BackupDeleteOnlyIncomplete, "");

    // remove_all removes symbolic links inside as links and never follows them.
    std::error_code error;
    fs::remove_all(*itself, error);
    if (error) return fail(CommandError(coded_io_error(ErrorCode::BackupDeleteFailed, error)));
    return {};
}

} // namespace quarnel::backup
