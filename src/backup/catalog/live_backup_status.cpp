/*
 * Picks one device folder below the system's backup folder, walks it and turns what it found into
 * a status. The folder is the one named by the caller or else the sub-folder with the latest
 * modification time. The early returns differ only in has_backup_dir, which tells an unusable root
 * from a root without a matching device folder. One Walk gathers counts, bytes and the newest
 * stamp in a single recursion, and the age of that stamp decides whether writing is going on.
 */
#include "backup/catalog/live_backup_status.h"

#include "backup/format/folder_classification.h"
#include "core/byte_counts.h"
#include "core/utf8.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/paths.h"

namespace quarnel::backup::catalog {

namespace fs = std::filesystem;

namespace {

// Levels of the watched folder examined: its entries, theirs, and theirs.
constexpr int walk_depth = 3;

using Stamp = std::pair<std::int64_t, std::int64_t>; // seconds, nanoseconds since 1970

// The folder's status when `path` names a folder (links followed).
std::optional<platform::FileStatus> folder_status(const fs::path& path)
{
    auto status = platform::file_status(path);
    if (!status || !status->is_directory()) return std::nullopt;
    return *status;
}

// Pairs compare by seconds first and nanoseconds second, so { 10, 5 } is later than { 9, 900 }.
Stamp stamp_of(const platform::FileStatus& status)
{
    return { status.modified_seconds, status.modified_nanoseconds };
}

// Totals build up across the recursion, so each watched folder needs a fresh Walk. The stamp of
// the starting folder itself is not counted, and `latest` stays empty when no entry could be
// examined.
struct Walk {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::optional<Stamp> latest;

    // `depth` is the number of levels still to list, this one included. Starting at 3, folders are
    // opened at 3, 2 and 1; a folder met at depth 1 adds its stamp but is not opened. A folder
    // that cannot be listed adds nothing.
    void visit(const fs::path& folder, int depth)
    {
        auto entries = platform::list_folder(folder);
        if (!entries) return;
        for (const auto& entry : *entries) {
            fs::path child = folder / entry.name;
            // An entry can vanish between the listing and this call while a backup is being
            // written; it is then skipped.
            auto own = platform::link_status(child);
            if (!own) continue;
            // Taken before the entry's type is known, so folders and dangling links move the
            // newest stamp too, although neither adds to the file count.
            if (!latest || stamp_of(*own) > *latest) latest = stamp_of(*own);
            auto target = platform::file_status(child);
            if (!target) continue;
            if (target->is_regular()) {
                files += 1;
                // The entry's own size: a link to a file adds the link's.
                bytes += own->size;
            } else if (target->is_directory() && depth > 1) {
                visit(child, depth - 1);
            }
        }
    }
};

LiveBackupStatus empty_status(bool has_backup_dir)
{
    return LiveBackupStatus { .has_backup_dir = has_backup_dir };
}

// Guards the join with the root: an empty name or "." would name the root itself, ".." its parent,
// and a text beginning with a slash would replace the root altogether.
bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

// The sub-folder of `root` whose own modification time is the latest; of two
// equal times the first listed. None when `root` cannot be listed (then
// `listed` stays false) or has no sub-folder.
std::optional<fs::path> newest_sub_folder(const fs::path& root, bool& listed)
{
    auto entries = platform::list_folder(root);
    if (!entries) return std::nullopt;
    listed = true;
    std::optional<fs::path> newest;
    Stamp newest_stamp {};
    for (const auto& entry : *entries) {
        fs::path child = root / entry.name;
        auto status = folder_status(child);
        if (!status) continue;
        // Testing `newest` first lets a folder dated before 1970, whose stamp is below the zero
        // start value, still be chosen.
        if (!newest || stamp_of(*status) > newest_stamp) {
            newest = child;
            newest_stamp = stamp_of(*status);
        }
    }
    return newest;
}

} // namespace

nlohmann::ordered_json to_json(const LiveBackupStatus& status)
{
    // A missing value becomes a JSON null, so the key stays present.
    auto optional = [](const auto& value) -> nlohmann::ordered_json {
        if (!value) return nullptr;
        return *value;
    };
    return {
        { "hasBackupDir", status.has_backup_dir },
        { "isActivelyWriting", status.is_actively_writing },
        { "totalFiles", status.total_files },
        { "totalBytes", status.total_bytes },
        { "formattedSize", core::format_size(status.total_bytes) },
        { "activeBackupName", optional(status.active_backup_name) },
        { "snapshotState", optional(status.snapshot_state) },
        { "lastModifiedEpochSecs", optional(status.last_modified_epoch_secs) },
    };
}

LiveBackupStatus get_live_backup_status(
    const std::optional<std::string>& udid, std::chrono::system_clock::time_point now)
{
    auto root = platform::system_backup_dir();
    if (!root) return empty_status(false);
    // Reading only: a missing system folder is reported, never made.
    if (!platform::file_status(*root)) return empty_status(false);

    fs::path watched;
    if (udid) {
        // A name that climbs out of or below the system folder names no device folder.
        if (!is_plain_name(*udid)) return empty_status(true);
        watched = *root / *udid;
        if (!folder_status(watched)) return empty_status(true);
    } else {
        // No result has two meanings here, and `listed` separates them: a root that cannot be
        // listed counts as no backup folder, a listed one without sub-folders as an empty one.
        bool listed = false;
        auto newest = newest_sub_folder(*root, listed);
        if (!listed) return empty_status(false);
        if (!newest) return empty_status(true);
        watched = *newest;
    }

    LiveBackupStatus status { .has_backup_dir = true };
    status.active_backup_name = core::utf8_lossy(watched.filename().native());

    Walk walk;
    walk.visit(watched, walk_depth);
    status.total_files = walk.files;
    status.total_bytes = walk.bytes;
    if (walk.latest) {
        auto latest = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(walk.latest->first) + std::chrono::nanoseconds(walk.latest->second)));
        // A newest entry dated after `now` leaves the flag false. The age is floored to whole
        // seconds: 44.9 s becomes 44 and counts as writing, 45.0 s does not.
        if (latest <= now)
            status.is_actively_writing
                = std::chrono::floor<std::chrono::seconds>(now - latest) < active_writing_window;
        // The field is unsigned; a time before 1970 would turn into a huge number, so it is left
        // unset.
        if (walk.latest->first >= 0)
            status.last_modified_epoch_secs = static_cast<std::uint64_t>(walk.latest->first);
    }
    status.snapshot_state = format::read_snapshot_state(watched);
    return status;
}

} // namespace quarnel::backup::catalog
