/*
 * Resolves the picked path in two stages: the folder itself is classified and read first, and its
 * direct children are tried when that gives no summary. An extracted archive ends the search in
 * the first stage. Both successful ways out register folders on the way and discard the result, so
 * a failed registration does not change the answer.
 */
#include "backup/catalog/custom_backup.h"

#include "backup/catalog/backup_locations.h"
#include "backup/format/folder_classification.h"
#include "platform/files/folders.h"

#include <algorithm>

namespace quarnel::backup::catalog {

namespace fs = std::filesystem;

namespace {

using Tag = format::BackupFolderKind::Tag;

bool is_backup_kind(Tag tag)
{
    return tag == Tag::Complete || tag == Tag::Encrypted || tag == Tag::Incomplete;
}

// Keeps the child's path beside its summary, because the winner's folder is registered after the
// sort has reordered the list.
struct FoundBackup {
    BackupSummary summary;
    fs::path folder;
};

// Newest first by the RFC 3339 texts, which sort as bytes; undated ones last.
void order_newest_first(std::vector<FoundBackup>& found)
{
    std::stable_sort(found.begin(), found.end(), [](const FoundBackup& a, const FoundBackup& b) {
        const auto& x = a.summary.last_backup_date;
        const auto& y = b.summary.last_backup_date;
        if (x && y) return *x > *y;
        // With both dates missing this is false whichever way round the pair is compared, which
        // keeps the ordering strict and leaves the two in listing order.
        return x.has_value() && !y.has_value();
    });
}

} // namespace

Result<BackupSummary> check_custom_backup_path(const std::string& custom_path)
{
    fs::path folder(custom_path);
    if (!format::is_existing_folder(folder)) return fail(ErrorCode::BackupDirNotFound, custom_path);

    // A corrupt folder is no reason to stop: the backup may lie below it.
    if (auto kind = format::classify_backup_folder(folder)) {
        if (kind->tag == Tag::ExtractedArchive) return fail(ErrorCode::BackupExtractedArchive, custom_path);
        if (is_backup_kind(kind->tag)) {
            // A folder classified as a backup whose summary cannot be read falls through to the
            // scan of its children.
            if (auto summary = read_backup_summary(folder)) {
                (void)append_backup_location(folder);
                return std::move(*summary);
            }
        }
    }

    auto entries = platform::list_folder(folder);
    if (!entries) return fail(ErrorCode::BackupNotValid, custom_path);
    std::vector<FoundBackup> found;
    for (const auto& entry : *entries) {
        const fs::path child = folder / entry.name;
        if (!format::is_existing_folder(child)) continue;
        // Extracted archives, folders that are no backup and corrupt ones give no summary.
        if (auto summary = read_backup_summary(child)) found.push_back({ std::move(*summary), child });
    }
    if (found.empty()) return fail(ErrorCode::BackupNotValid, custom_path);
    order_newest_first(found);
    (void)append_backup_location(folder);
    (void)append_backup_location(found.front().folder);
    return std::move(found.front().summary);
}

} // namespace quarnel::backup::catalog
