/*
 * Decides whether a folder may be deleted and deletes it through open descriptors instead of by
 * path. A path is walked from "/" without following links; the folder reached is inspected entry
 * by entry and compared with folders that must stay. A removal repeats those checks and first
 * matches device and inode with the target approved earlier. The same walk and removal serve cache
 * folders, which must lie in fixed places, and freshly made folders that are taken back. Leftover
 * temporary files are matched by name, owner and identity.
 */
#include "backup/deletion/deletion_guard.h"

#include "backup/catalog/backup_locations.h"
#include "backup/direct/direct_backup_job.h"
#include "backup/format/folder_classification.h"
#include "backup/format/manifest_index.h"
#include "backup/layout/backup_layout.h"
#include "core/log.h"
#include "core/plist.h"
#include "core/utf8.h"
#include "platform/files/descriptors.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "platform/volumes.h"

#include <algorithm>
#include <cerrno>
#include <expected>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace quarnel::backup::deletion {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "quarnel_lib::backup";
// Info.plist carries the device's app list with icons and can reach a few
// megabytes; nothing a device writes comes near this.
constexpr std::size_t max_property_list_bytes = 64 * 1024 * 1024;
// A backup is three levels deep and a cache a few more; a tree deeper than
// this is not removed past that depth (and the removal reports it).
constexpr int max_removal_depth = 256;

std::string shown(const fs::path& path)
{
    return core::path_to_utf8_lossy(path);
}

// ---- Walking a path through real folders only ------------------------------

enum class WalkFailure : std::uint8_t { LinkOnTheWay, LinkAtTheEnd, NotAFolder, Other };

// The reason goes to the log (and a refusal's own text is the command's).
struct WalkError {
    // CacheFolder::open chooses its answer by this kind; the backup deletion checks use only
    // `reason`.
    WalkFailure kind;
    CommandError reason;
};

using WalkedFolder = platform::FolderWithoutLinks;
using platform::FileStatus;

std::unexpected<WalkError> walk_error(WalkFailure kind, std::string reason)
{
    return std::unexpected(WalkError { kind, CommandError(std::move(reason)) });
}

// The walk's failure in the words the refusals have always used.
std::unexpected<WalkError> walk_error_of(const platform::SysError& error)
{
    switch (error.fault) {
    case platform::SysFault::LinkOnTheWay:
        return walk_error(WalkFailure::LinkOnTheWay, shown(error.path) + " is a symbolic link");
    case platform::SysFault::LinkAtTheEnd:
        return walk_error(WalkFailure::LinkAtTheEnd, shown(error.path) + " is a symbolic link");
    case platform::SysFault::NotFolder:
        return walk_error(WalkFailure::NotAFolder, shown(error.path) + " is not a folder");
    case platform::SysFault::Changed:
        return walk_error(WalkFailure::Other, shown(error.path) + " changed while it was opened");
    case platform::SysFault::Os:
    case platform::SysFault::NotRegular:
    case platform::SysFault::TooLarge:
    case platform::SysFault::NotRecorded:
        break;
    }
    // The remaining faults share one form of text, with the path in front only when the error
    // carries one.
    std::string place = error.path.empty() ? std::string() : shown(error.path) + ": ";
    return std::unexpected(WalkError { WalkFailure::Other, platform::os_failure(error, place) });
}

// Opens `path` from "/" so that the folder reached is the one its text names
// and no link on the way redirects it.
std::expected<WalkedFolder, WalkError> walk_without_links(const fs::path& path)
{
    if (!path.is_absolute()) return walk_error(WalkFailure::Other, "not an absolute path");
    bool has_part = false;
    // relative_path() drops the leading "/"; an empty element (from a trailing slash) and "." name
    // no further folder. A path such as "/./" therefore leaves has_part false and is refused as
    // the root, while one ".." anywhere refuses the whole path.
    for (const auto& element : path.relative_path()) {
        const std::string& text = element.native();
        if (text.empty() || text == ".") continue;
        if (text == "..") return walk_error(WalkFailure::Other, "the path goes up with \"..\"");
        has_part = true;
    }
    if (!has_part) return walk_error(WalkFailure::Other, "the file-system root");
    auto walked = platform::open_folder_without_links(path);
    if (!walked) return walk_error_of(walked.error());
    return std::move(*walked);
}

// ---- What a device backup holds ----------------------------------------------

bool is_hex_name(std::string_view name, std::size_t length)
{
    // Both letter cases pass. Callers ask for 2 digits for a store folder such as "3d" and for 40
    // digits for a store file.
    return name.size() == length && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

enum class FileRole : std::uint8_t {
    InfoPlist,
    StatusPlist,
    ManifestPlist,
    Index,
    IndexCompanion,
    OldIndex,
    OldIndexCatalogue,
    StoreFile,
    Marker,
    Unknown,
};

// Judges by the name alone, case-sensitively. The content test that belongs to a role runs in
// check_backup_content_at, and a name that falls through to Unknown makes that check refuse the
// whole folder.
FileRole file_role(std::string_view name)
{
    if (name == layout::info_file) return FileRole::InfoPlist;
    if (name == layout::status_file) return FileRole::StatusPlist;
    if (name == layout::manifest_file) return FileRole::ManifestPlist;
    if (name == layout::index_file) return FileRole::Index;
    if (std::ranges::find(layout::index_companion_files, name) != layout::index_companion_files.end())
        return FileRole::IndexCompanion;
    if (name == "Manifest.mbdb") return FileRole::OldIndex;
    if (name == "Manifest.mbdx") return FileRole::OldIndexCatalogue;
    // The direct backup marks its folders so that desktop indexers leave them alone.
    if (name == ".metadata_never_index") return FileRole::Marker;
    // This lets store files lie directly in the backup folder or in Snapshot, not only inside the
    // two-digit store folders.
    if (is_hex_name(name, 40)) return FileRole::StoreFile;
    return FileRole::Unknown;
}

// A regular file of the folder, opened without following a link and without
// blocking (a FIFO put in its place is refused, not waited on).
Result<core::UniqueFd> open_regular_at(int folder, std::string_view name)
{
    auto fd = platform::open_regular_at(folder, name);
    if (fd) return std::move(*fd);
    if (fd.error().is(platform::SysFault::NotRegular))
        return fail(fmt::format("{} is not a regular file", name));
    return platform::fail_os(fd.error(), fmt::format("{}: ", name));
}

Result<std::string> read_at_most(int fd, std::size_t limit, std::string_view name)
{
    auto bytes = platform::read_up_to(fd, limit);
    if (!bytes) return platform::fail_os(bytes.error(), fmt::format("{}: ", name));
    return std::move(*bytes);
}

Result<core::PlistValue> read_dictionary_at(int folder, std::string_view name)
{
    auto fd = QZ_TRY(open_regular_at(folder, name));
    // One byte more than the limit is asked for, so that an oversized file shows itself instead of
    // being cut off and parsed: 67108864 bytes are accepted, while reading 67108865 means refusal.
    auto bytes = QZ_TRY(read_at_most(fd.get(), max_property_list_bytes + 1, name));
    if (bytes.size() > max_property_list_bytes)
        return fail(fmt::format("{} is larger than a device writes it", name));
    auto list = core::parse_property_list(bytes);
    if (!list || !list->as_dict()) return fail(fmt::format("{} is not a property-list dictionary", name));
    return std::move(*list);
}

bool has_text(const core::PlistValue& dict, const char* key)
{
    const auto* value = core::dict_string(dict, key);
    return value && !value->empty();
}

// The name Info.plist proves little, since application bundles carry one too. A product type must
// be there together with at least one of the two identifiers, and an empty string counts as
// missing.
Result<void> check_info_plist_at(int folder)
{
    auto info = QZ_TRY(read_dictionary_at(folder, layout::info_file));
    if (!has_text(info, "Product Type")
        || !(has_text(info, "Target Identifier") || has_text(info, "Unique Identifier")))
        return fail(std::string("Info.plist names no device by its product type and identifier"));
    return {};
}

Result<void> check_status_plist_at(int folder)
{
    auto status = QZ_TRY(read_dictionary_at(folder, layout::status_file));
    if (!has_text(status, "SnapshotState")) return fail(std::string("Status.plist has no SnapshotState"));
    return {};
}

// Whether the backup is encrypted, from a Manifest.plist that is a backup's.
Result<bool> check_manifest_plist_at(int folder)
{
    auto manifest = QZ_TRY(read_dictionary_at(folder, layout::manifest_file));
    const auto* is_encrypted = manifest.as_dict()->find("IsEncrypted");
    // One of the three keys with the expected type is enough. A manifest that passes through
    // Lockdown or BackupKeyBag without a true IsEncrypted counts as unencrypted, and
    // check_index_at then opens its index.
    if (!(is_encrypted && is_encrypted->as_bool()) && !core::dict_dict(manifest, "Lockdown")
        && !core::dict_data(manifest, "BackupKeyBag"))
        return fail(std::string("Manifest.plist is not a backup's"));
    return core::dict_is_true(manifest, "IsEncrypted");
}

Result<void> check_index_at(int folder, bool encrypted)
{
    // Has to stay open until the schema check is done: the /proc path built from its number
    // resolves only while the descriptor exists.
    auto fd = QZ_TRY(open_regular_at(folder, layout::index_file));
    // An encrypted backup's index is ciphertext until the backup is unlocked.
    if (encrypted) return {};
    // SQLite opens the very file checked, through the descriptor's link in /proc.
    auto schema = format::check_manifest_db_schema(fmt::format("/proc/self/fd/{}", fd.get()));
    // A check that fails and a check that answers false both refuse the index.
    if (!schema || !*schema) return fail(std::string("Manifest.db is no backup index"));
    return {};
}

// Compares only the first magic.size() bytes, 4 for "mbdb". A file shorter than the magic gives a
// shorter head and fails the comparison like a wrong one.
Result<void> check_magic_at(int folder, const char* name, std::string_view magic)
{
    auto fd = QZ_TRY(open_regular_at(folder, name));
    auto head = QZ_TRY(read_at_most(fd.get(), magic.size(), name));
    if (head != magic) return fail(fmt::format("{} is no backup index", name));
    return {};
}

bool is_regular_entry(int folder, const platform::FolderEntry& entry)
{
    // The listing's own type saves a status call for each store file. Only an entry whose type the
    // file system did not report is looked up, and a failed lookup counts as not regular.
    if (entry.type == platform::EntryType::Regular) return true;
    if (entry.type != platform::EntryType::Unknown) return false;
    auto status = platform::status_at(folder, entry.name);
    return status && status->is_regular();
}

// Store folders are flat: one sub-folder, link or foreign name inside refuses the whole backup,
// while an empty store folder passes. The caller has already checked the folder's own name and
// that it is no mount.
Result<void> check_store_folder_at(int folder, const std::string& name)
{
    auto store = platform::open_folder_at(folder, name);
    if (!store) return platform::fail_os(store.error(), fmt::format("{}: ", core::utf8_lossy(name)));
    auto entries = platform::list_folder(store->get());
    if (!entries) return platform::fail_os(entries.error(), fmt::format("{}: ", core::utf8_lossy(name)));
    for (const auto& entry : *entries)
        if (!is_hex_name(entry.name, 40) || !is_regular_entry(store->get(), entry))
            return fail(fmt::format("holds \"{}/{}\", which no device backup holds", core::utf8_lossy(name),
                core::utf8_lossy(entry.name)));
    return {};
}

// Snapshot is the stricter level for nesting and the looser one for identification. A "Snapshot"
// folder inside a Snapshot is refused, which limits the recursion to one step, and a Snapshot need
// not hold a property list or index of its own.
enum class ContentLevel : std::uint8_t { BackupFolder, Snapshot };

// Everything in the folder is what a device backup holds; a backup folder
// also holds at least one of its property lists or its index.
Result<void> check_backup_content_at(
    int folder, const FileStatus& folder_info, ContentLevel level, bool encrypted)
{
    auto entries = platform::list_folder(folder);
    if (!entries) return platform::fail_os(entries.error());
    bool identified = false;
    // Manifest.plist first: it says whether the index can be opened.
    bool has_manifest_plist = std::any_of(entries->begin(), entries->end(),
        [](const auto& entry) { return entry.name == layout::manifest_file; });
    // The folder's own manifest overrides the `encrypted` value passed in. A Snapshot without a
    // Manifest.plist keeps the value of the backup around it, so an encrypted index in there is
    // not opened as SQLite.
    if (has_manifest_plist) {
        encrypted = QZ_TRY(check_manifest_plist_at(folder));
        identified = true;
    }
    for (const auto& entry : *entries) {
        const char* name = entry.name.c_str();
        auto status = platform::status_at(folder, entry.name);
        if (!status)
            return platform::fail_os(status.error(), fmt::format("{}: ", core::utf8_lossy(entry.name)));
        const FileStatus& info = *status;
        if (info.is_directory()) {
            // A mount inside the folder holds files of some other place, so it refuses the backup
            // before its name or content is considered.
            if (platform::is_mount_root_at(folder, entry.name, info, folder_info))
                return fail(fmt::format("\"{}\" is another mount", core::utf8_lossy(entry.name)));
            if (is_hex_name(entry.name, 2)) {
                QZ_TRY_VOID(check_store_folder_at(folder, entry.name));
                continue;
            }
            // The device fills this folder first while a backup runs.
            if (entry.name == "Snapshot" && level == ContentLevel::BackupFolder) {
                auto snapshot = platform::open_folder_at(folder, entry.name);
                if (!snapshot) return platform::fail_os(snapshot.error(), "Snapshot: ");
                // `info` becomes the reference for the mount tests one level down, and `encrypted`
                // carries what the outer manifest said.
                auto inner
                    = check_backup_content_at(snapshot->get(), info, ContentLevel::Snapshot, encrypted);
                if (!inner) return fail("Snapshot: " + inner.error().text());
                continue;
            }
            return fail(fmt::format(
                "holds the folder \"{}\", which no device backup holds", core::utf8_lossy(entry.name)));
        }
        if (!info.is_regular())
            return fail(fmt::format("holds \"{}\", which is no regular file", core::utf8_lossy(entry.name)));
        // Only regular files get this far. The roles that set `identified` are those whose content
        // was tested and speaks for a backup; the mbdx catalogue is tested too but does not
        // identify the folder by itself. Companions, store files and the marker pass by name and
        // prove nothing.
        switch (file_role(entry.name)) {
        case FileRole::InfoPlist:
            QZ_TRY_VOID(check_info_plist_at(folder));
            identified = true;
            break;
        case FileRole::StatusPlist:
            QZ_TRY_VOID(check_status_plist_at(folder));
            identified = true;
            break;
        case FileRole::ManifestPlist:
            break; // checked above
        case FileRole::Index:
            QZ_TRY_VOID(check_index_at(folder, encrypted));
            identified = true;
            break;
        case FileRole::OldIndex:
            QZ_TRY_VOID(check_magic_at(folder, name, "mbdb"));
            identified = true;
            break;
        case FileRole::OldIndexCatalogue:
            QZ_TRY_VOID(check_magic_at(folder, name, "mbdx"));
            break;
        case FileRole::IndexCompanion:
        case FileRole::StoreFile:
        case FileRole::Marker:
            break;
        case FileRole::Unknown:
            return fail(fmt::format(
                "holds the file \"{}\", which no device backup holds", core::utf8_lossy(entry.name)));
        }
    }
    // An empty folder, or one with nothing but store folders, ends here, because no entry has set
    // `identified`. For a Snapshot the surrounding backup has to supply the proof.
    if (level == ContentLevel::BackupFolder && !identified)
        return fail(std::string("holds none of a device backup's property lists or its index"));
    return {};
}

// ---- Folders never deleted ----------------------------------------------------

// `folder` (absolute, without links) names the same folder as `other`, by
// its text or, when `other` exists, by device and inode.
bool is_same_folder(const fs::path& folder, const FileStatus& info, const fs::path& other)
{
    if (platform::same_path(folder, other)) return true;
    auto facts = platform::file_status(other);
    return facts && facts->same_file(info);
}

// Collects the folders that must stay themselves, although their content may go. The caller
// compares for sameness, not for containment, so a backup inside "Backups" can be deleted while
// "Backups" cannot. Entries need not exist, since is_same_folder also compares by text.
std::vector<fs::path> mapped_folders()
{
    std::vector<fs::path> folders;
    for (auto system : system_folder_paths)
        folders.emplace_back(system);
    auto add = [&](const std::optional<fs::path>& folder) {
        if (folder) folders.push_back(*folder);
    };
    add(platform::application_support_dir());
    if (auto app = platform::app_support_dir()) {
        // The empty name stands for the base folder itself: "" adds *app, and "Wallpapers" adds
        // *app / "Wallpapers". The caches list below works the same way.
        for (const char* name : { "", "Backups", "ExtractedDatabases", "Wallpapers", "BatteryInfo" })
            folders.push_back(*name ? *app / name : *app);
    }
    if (auto system_backups = platform::system_backup_dir()) {
        folders.push_back(*system_backups);
        folders.push_back(system_backups->parent_path());
    }
    if (auto caches = platform::caches_dir()) {
        for (const char* name : { "", "Quarnel", "quarnel" })
            folders.push_back(*name ? *caches / name : *caches);
    }
    add(platform::logs_dir());
    add(platform::app_log_dir());
    if (auto downloads = platform::downloads_dir()) {
        folders.push_back(*downloads);
        folders.push_back(*downloads / "iPhone_Backups");
    }
    folders.push_back(platform::temp_dir());
    add(platform::runtime_dir());
    return folders;
}

// `is_device_backup`: whether the folder holds what a device backup holds.
std::optional<std::string> protected_folder_reason(const WalkedFolder& walked, bool is_device_backup)
{
    // The first reason found is the answer; no value means that none of these rules protects the
    // folder.
    if (platform::is_mount_root_at(walked.parent.get(), walked.name, walked.status, walked.parent_status))
        return "a mount point";
    if (auto home = platform::home_dir()) {
        auto resolved_home = platform::canonical_path(*home);
        // The test asks whether home lies within the folder, not the reverse. With home at
        // /home/u, both /home/u and /home are refused, while /home/u/old passes this rule. Home is
        // tried as given, by identity and in resolved form, because its configured path may run
        // through a link that `walked.path` cannot contain.
        if (platform::path_is_within(*home, walked.path) || is_same_folder(walked.path, walked.status, *home)
            || (resolved_home && platform::path_is_within(*resolved_home, walked.path)))
            return "the home folder or a folder that holds it";
    }
    for (const auto& entry : platform::read_mount_table(platform::volume_sources().mount_table))
        if (platform::same_path(walked.path, entry.mount_point)) return "a mount point";
    // A location is registered as a folder of backups, or as the backup itself
    // that check_custom_backup_path showed; only the latter may go.
    if (!is_device_backup)
        for (const auto& location : catalog::read_backup_locations())
            if (is_same_folder(walked.path, walked.status, location)) return "a registered backup location";
    for (const auto& folder : mapped_folders())
        if (is_same_folder(walked.path, walked.status, folder))
            return "a folder the system or the application keeps";
    return std::nullopt;
}

// A running backup writes into its target folder's device sub-folder; the
// folder must neither be that target, lie inside it nor hold it.
bool touches_running_backup(const fs::path& folder, direct::DirectBackupState& backups)
{
    auto target = direct::active_backup_target_dir(backups);
    if (!target) return false;
    // The engine may not have made the target yet; resolve what exists of it.
    auto resolved = platform::weakly_canonical_path(*target);
    if (!resolved) return false;
    // Both directions count. With a target /b/t, the folder /b/t/device lies inside it and /b
    // holds it; deleting either would take files from under the running backup. `folder` comes
    // from the link-free walk, so only the target needed resolving.
    return platform::path_is_within(folder, *resolved) || platform::path_is_within(*resolved, folder);
}

std::unexpected<CommandError> refuse(
    const fs::path& folder, const CommandError& answer, std::string_view reason)
{
    // The precise reason goes only to the log; the caller receives `answer`, the text chosen by
    // the command.
    log::info(log_target, "refusing to delete {}: {}", shown(folder), reason);
    return fail(answer);
}

// Applies the content and protection rules of check_walked, but neither the running-backup test
// nor a command's own check. A protection reason takes precedence over a content failure.
std::optional<std::string> backup_folder_refusal_of(const WalkedFolder& walked)
{
    auto content
        = check_backup_content_at(walked.folder.get(), walked.status, ContentLevel::BackupFolder, false);
    if (auto reason = protected_folder_reason(walked, content.has_value())) return reason;
    if (!content) return "not a device backup: " + content.error().text();
    return std::nullopt;
}

Result<void> check_walked(const WalkedFolder& walked, const DeletionAnswers& answers,
    const DeletionCheck& command_check, direct::DirectBackupState& backups)
{
    // Checked first because the rule for registered locations depends on the result, yet reported
    // only after protection and the running backup. A registered folder that merely contains
    // backups is thus refused as a registered location, not as foreign content.
    auto content
        = check_backup_content_at(walked.folder.get(), walked.status, ContentLevel::BackupFolder, false);
    if (auto reason = protected_folder_reason(walked, content.has_value()))
        return refuse(walked.path, answers.refused, *reason);
    if (touches_running_backup(walked.path, backups))
        return refuse(walked.path, answers.backup_running, "the running direct backup writes there");
    if (!content)
        return refuse(walked.path, answers.refused, "not a device backup: " + content.error().text());
    // The command's own check comes last and sees only folders that passed everything above. Its
    // error reaches the caller unchanged instead of being replaced by answers.refused.
    if (command_check) {
        auto checked = command_check(walked.path);
        if (!checked) return refuse(walked.path, checked.error(), checked.error().text());
    }
    return {};
}

// ---- Removal from descriptors -----------------------------------------------

enum class OnError : std::uint8_t { Stop, GoOn };

// Removes every entry of the open folder; folders are opened relative to it
// with O_NOFOLLOW (one swapped for a link goes as a link) and never on
// another mount. Answers the first error number, 0 when everything went.
int remove_entries(int folder, const FileStatus& folder_info, OnError on_error, int depth,
    const std::vector<std::string>& kept_names = {})
{
    // The folder being removed is depth 0, so depths 0 to 256 are emptied and a folder at 257
    // answers ELOOP. The call one level up then treats that like any other error below it.
    if (depth > max_removal_depth) return ELOOP;
    auto entries = platform::list_folder(folder);
    if (!entries) return entries.error().error_number;
    int first = 0;
    // Notes an error; true when the removal stops at it.
    auto note = [&](int error) {
        // Under GoOn later errors are passed over, so the result names the first one met even when
        // much was removed after it.
        if (first == 0) first = error;
        return on_error == OnError::Stop;
    };
    for (const auto& entry : *entries) {
        const std::string& name = entry.name;
        // Kept names hold at this level only. The recursive call passes none, so an entry of the
        // same name deeper down is removed.
        if (std::ranges::find(kept_names, name) != kept_names.end()) continue;
        auto info = platform::status_at(folder, name);
        if (!info) {
            // An entry that vanished since the listing is already in the wanted state, so ENOENT
            // is not counted as an error, here or in the steps below.
            if (!info.error().is(ENOENT) && note(info.error().error_number)) return first;
            continue;
        }
        if (!info->is_directory()) {
            auto removed = platform::remove_at(folder, name, platform::RemoveKind::File);
            if (!removed && !removed.error().is(ENOENT) && note(removed.error().error_number)) return first;
            continue;
        }
        if (platform::is_mount_root_at(folder, name, *info, folder_info)) {
            // A mounted folder is left alone, and the error is noted because the folder holding it
            // cannot become empty.
            if (note(EXDEV)) return first;
            continue;
        }
        auto child = platform::open_folder_at(folder, name);
        if (!child) {
            int error = child.error().error_number;
            // Replaced by a link or a file since it was looked at: that goes as itself.
            if (error == ELOOP || error == ENOTDIR) {
                auto removed = platform::remove_at(folder, name, platform::RemoveKind::File);
                if (removed) continue;
                // The second attempt's error replaces the first, so an entry that has disappeared
                // by now gives ENOENT and is passed over just below.
                error = removed.error().error_number;
            }
            if (error != ENOENT && note(error)) return first;
            continue;
        }
        auto opened = platform::open_file_status(child->get());
        // The name may have come to mean another folder between the status call and the open. The
        // device is therefore compared again on the descriptor that the recursion will work from.
        if (!opened || opened->device != folder_info.device) {
            if (note(EXDEV)) return first;
            continue;
        }
        // The opened folder's status becomes the reference for the next level. After an error
        // inside, the folder still holds something or was not fully examined, so its own removal
        // is not tried and the inner error is passed up.
        if (int error = remove_entries(child->get(), *opened, on_error, depth + 1); error != 0) {
            if (note(error)) return first;
            continue;
        }
        child->reset();
        auto removed = platform::remove_at(folder, name, platform::RemoveKind::Folder);
        if (!removed && !removed.error().is(ENOENT) && note(removed.error().error_number)) return first;
    }
    return first;
}

// Removes the walked folder's entry from its parent (empty by then).
int remove_walked_entry(const WalkedFolder& walked)
{
    // Works relative to the parent descriptor that the walk opened, so renaming or replacing a
    // folder higher up the path cannot redirect the removal.
    auto removed = platform::remove_at(walked.parent.get(), walked.name, platform::RemoveKind::Folder);
    return removed ? 0 : removed.error().error_number;
}

// Removes the walked folder itself after its entries. When its name no longer
// names a folder (swapped for a link), the final step fails and the link stays.
int remove_walked_folder(const WalkedFolder& walked, OnError on_error)
{
    // Any error below leaves the folder itself in place, under GoOn as well as under Stop.
    if (int error = remove_entries(walked.folder.get(), walked.status, on_error, 0); error != 0) return error;
    return remove_walked_entry(walked);
}

#if QUARNEL_TEST_HOOKS
std::mutex s_hook_mutex;
std::function<void(DeletionStage, const fs::path&)>& hook_slot()
{
    // The function object is never freed, so it stays usable during static destruction. Callers
    // must hold s_hook_mutex while they use the reference.
    static auto* hook = new std::function<void(DeletionStage, const fs::path&)>();
    return *hook;
}
#endif

void run_test_hook([[maybe_unused]] DeletionStage stage, [[maybe_unused]] const fs::path& folder)
{
#if QUARNEL_TEST_HOOKS
    std::function<void(DeletionStage, const fs::path&)> hook;
    {
        std::lock_guard lock(s_hook_mutex);
        // Copied under the mutex and called after its release, so a hook may run for long or
        // install another hook without blocking on itself.
        hook = hook_slot();
    }
    if (hook) hook(stage, folder);
#endif
}

} // namespace

#if QUARNEL_TEST_HOOKS
void set_deletion_test_hook(std::function<void(DeletionStage, const fs::path&)> hook)
{
    std::lock_guard lock(s_hook_mutex);
    hook_slot() = std::move(hook);
}
#endif

Result<fs::path> deletion_path(std::string_view text)
{
    // The empty test must come first, since front() needs a character. A NUL is refused because
    // system calls end a path there, and the folder reached would differ from the one named. A
    // ".." is still possible in the result and is refused later by the walk.
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos
        || !core::is_valid_utf8(text))
        return fail(std::string(invalid_deletion_path_text));
    return fs::path(std::string(text));
}

std::optional<std::string> backup_folder_refusal(const fs::path& folder)
{
    // Only answers the reason, without the log line that refuse() writes; no value means that
    // neither the walk nor the folder rules object.
    auto walked = walk_without_links(folder);
    if (!walked) return walked.error().reason.text();
    return backup_folder_refusal_of(*walked);
}

Result<DeletionTarget> check_backup_folder_deletion(const fs::path& folder, const DeletionAnswers& answers,
    const DeletionCheck& command_check, direct::DirectBackupState& backups)
{
    auto walked = walk_without_links(folder);
    if (!walked) return refuse(folder, answers.refused, walked.error().reason.text());
    QZ_TRY_VOID(check_walked(*walked, answers, command_check, backups));
    // The walk's descriptors close on return, so path, device and inode are all that carries over
    // to remove_backup_folder, which uses them to recognise the same folder.
    return DeletionTarget {
        .path = walked->path,
        .device = static_cast<dev_t>(walked->status.device),
        .inode = static_cast<ino_t>(walked->status.inode),
    };
}

Result<void> remove_backup_folder(const DeletionTarget& target, const DeletionAnswers& answers,
    const DeletionCheck& command_check, direct::DirectBackupState& backups,
    const std::function<void()>& on_refusal)
{
    // Kept until the function returns. It has to span both the running-backup check and the
    // removal, so that the answer of the check still holds while files are going.
    auto starts_held = direct::hold_backup_starts(backups);
    // Refusals go through this wrapper so that on_refusal runs before they are returned. A removal
    // that fails after the checks passed does not call it.
    auto refused = [&](Result<void> refusal) -> Result<void> {
        if (on_refusal) on_refusal();
        return refusal;
    };
    run_test_hook(DeletionStage::BeforeFinalCheck, target.path);
    // The earlier approval is not relied on: the walk, the identity, the content and the command's
    // check are all done again. The removal then works from the descriptors of this walk, so it
    // empties the folder that was checked even if the path is changed afterwards.
    auto walked = walk_without_links(target.path);
    if (!walked) return refused(refuse(target.path, answers.refused, walked.error().reason.text()));
    // Both numbers are needed, because an inode number is unique only within its device.
    if (walked->status.device != target.device || walked->status.inode != target.inode)
        return refused(refuse(target.path, answers.refused, "the folder was replaced since it was checked"));
    if (auto checked = check_walked(*walked, answers, command_check, backups); !checked)
        return refused(checked);

    run_test_hook(DeletionStage::BeforeRemoval, target.path);
    // Stop ends the removal at its first error; entries removed before that stay removed.
    if (int error = remove_walked_folder(*walked, OnError::Stop); error != 0) {
        log::warn(log_target, "removing {} stopped: {}", shown(target.path), os_error_text(error));
        return fail(answers.removal_failed(error));
    }
    log::info(log_target, "removed backup folder {}", shown(target.path));
    return {};
}

Result<CacheFolder> CacheFolder::open(const fs::path& path, const std::optional<fs::path>& private_scratch)
{
    // There are three outcomes. A link, or a folder outside the permitted places, is an error. A
    // folder that is missing or cannot be opened gives a CacheFolder without a descriptor, on
    // which empty() answers 0, files() nothing and remove_file() false. Otherwise the result holds
    // the open folder.
    auto walked = walk_without_links(path);
    if (!walked) {
        switch (walked.error().kind) {
        case WalkFailure::LinkAtTheEnd:
            return fail(
                fmt::format("Refusing to clear a cache folder that is a symbolic link: {}", shown(path)));
        case WalkFailure::LinkOnTheWay:
            return fail(fmt::format(
                "Refusing to clear a cache folder reached through a symbolic link: {}", shown(path)));
        case WalkFailure::NotAFolder:
            return CacheFolder(core::UniqueFd(), 0);
        case WalkFailure::Other: {
            CacheFolder unopened(core::UniqueFd(), 0);
            // The reason is kept only when something exists at the path; with nothing there,
            // m_unopened stays as it was constructed.
            if (platform::link_status(path)) unopened.m_unopened = walked.error().reason.text();
            return unopened;
        }
        }
    }
    // An unset root contains nothing, and a root does not count as inside itself. With caches at
    // /home/u/.cache, the folder /home/u/.cache/quarnel qualifies and /home/u/.cache does not. The
    // private scratch folder is the reverse case: it must match exactly.
    auto strictly_inside = [&](const std::optional<fs::path>& root) {
        return root && platform::path_is_within(walked->path, *root)
            && !platform::same_path(walked->path, *root);
    };
    bool inside = strictly_inside(platform::caches_dir()) || strictly_inside(platform::logs_dir())
        || strictly_inside(platform::runtime_dir())
        || (private_scratch && platform::same_path(walked->path, *private_scratch));
    if (!inside)
        return fail(fmt::format(
            "Refusing to clear a cache folder outside this user's cache, state and runtime folders: {}",
            shown(path)));
    return CacheFolder(std::move(walked->folder), static_cast<dev_t>(walked->status.device));
}

int CacheFolder::empty(const std::vector<std::string>& kept_names)
{
    if (!m_folder.is_open()) return 0;
    auto info = platform::open_file_status(m_folder.get());
    if (!info) return info.error().error_number;
    // GoOn lets one entry that cannot be removed leave the others unaffected, while the answer
    // still reports the first error. The cache folder itself stays, since only its entries are
    // removed.
    return remove_entries(m_folder.get(), *info, OnError::GoOn, 0, kept_names);
}

std::vector<CacheFolder::File> CacheFolder::files() const
{
    std::vector<File> files;
    if (!m_folder.is_open()) return files;
    auto entries = platform::list_folder(m_folder.get());
    if (!entries) return files;
    for (const auto& entry : *entries) {
        auto info = platform::status_at(m_folder.get(), entry.name);
        // Entries whose status cannot be read, that are not regular files or that lie on another
        // device are left out. A folder that cannot be listed gives an empty result, which looks
        // the same as an empty folder.
        if (!info || !info->is_regular() || info->device != m_device) continue;
        files.push_back({ entry.name, *info });
    }
    return files;
}

bool CacheFolder::remove_file(const std::string& name)
{
    // Takes a single entry name only; a slash or ".." could lead out of the open folder.
    if (!m_folder.is_open() || name.empty() || name == "." || name == ".."
        || name.find('/') != std::string::npos)
        return false;
    auto info = platform::status_at(m_folder.get(), name);
    if (!info || !info->is_regular() || info->device != m_device) return false;
    return platform::remove_at(m_folder.get(), name, platform::RemoveKind::File).has_value();
}

bool is_unfinished_output_name(std::string_view name)
{
    // The bare name ".partial" has nothing in front of the suffix and does not count.
    if (name.ends_with(".partial")) return name.size() > std::string_view(".partial").size();
    for (std::string_view companion : { "-journal", "-wal", "-shm" })
        if (name.ends_with(companion)) {
            // At most one companion ending comes off, so ".a.db.quarnel-123-4.tmp-wal" is judged
            // as ".a.db.quarnel-123-4.tmp".
            name.remove_suffix(companion.size());
            break;
        }
    // ".NAME.quarnel-PID-N.tmp"
    constexpr std::string_view mark = ".quarnel-";
    if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    // The last mark counts, so NAME may itself contain ".quarnel-". A mark at position 0, as in
    // ".quarnel-12-3.tmp", means that NAME is missing, and the name is rejected.
    auto at = name.rfind(mark);
    if (at == std::string_view::npos || at == 0) return false;
    auto numbers = name.substr(at + mark.size());
    auto dash = numbers.find('-');
    auto digits = [](std::string_view text) {
        return !text.empty()
            && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Splits at the first dash: "123-4" gives "123" and "4" and passes. "1-2-3" leaves "2-3" as
    // the second part, whose dash is no digit, and "123-" leaves an empty part; both fail.
    return dash != std::string_view::npos && digits(numbers.substr(0, dash))
        && digits(numbers.substr(dash + 1));
}

bool remove_unfinished_output(
    const platform::UnfinishedOutput& file, std::optional<std::uint32_t> ended_owner)
{
    auto name = file.path.filename().native();
    // The path must already be in normal form, so its parent and last name are exactly what the
    // text says; "/a/../b.tmp" is refused, not resolved.
    if (!file.path.is_absolute() || file.path.native().find('\0') != std::string::npos
        || file.path.lexically_normal() != file.path)
        return false;
    // A final name reserved for a file placed where renames cannot refuse to
    // replace (platform::NoReplaceWay::Reserve) carries no mark: it goes
    // only as the empty file of the identity that was made.
    bool reservation = !is_unfinished_output_name(name);
    if (reservation && !file.identified()) return false;
    // A name written down before its file was made proves nothing but where
    // it is the ended process's own temporary name.
    if (!file.identified() && (!ended_owner || !platform::is_temporary_name_of(name, *ended_owner)))
        return false;
    auto folder = platform::open_folder(file.path.parent_path());
    if (!folder) return false;
    // The folder the file was made in, whatever way its path reaches it now.
    auto folder_info = platform::open_file_status(folder->get());
    if (!folder_info || folder_info->device != file.folder_device || folder_info->inode != file.folder_inode)
        return false;
    auto info = platform::status_at(folder->get(), name);
    // The file must belong to the current user. A reservation must also still be empty, because
    // any size above 0 means that content has arrived under the final name.
    if (!info || !info->is_regular() || info->uid != platform::user_id() || (reservation && info->size != 0))
        return false;
    // An identified file has to be the very inode recorded. For one known only by name, a link
    // count other than 1 shows that the file also has another name or none, so it is left alone.
    if (file.identified() ? (info->device != file.device || info->inode != file.inode) : info->links != 1)
        return false;
    if (!platform::remove_at(folder->get(), name, platform::RemoveKind::File)) return false;
    // SQLite keeps these side files next to a database. They go only after the main file has gone,
    // and a failure here does not change the answer, which speaks for the main file alone.
    if (name.ends_with(".tmp"))
        for (std::string_view companion : { "-journal", "-wal", "-shm" }) {
            auto companion_name = name + std::string(companion);
            auto companion_info = platform::status_at(folder->get(), companion_name);
            if (companion_info && companion_info->is_regular() && companion_info->uid == platform::user_id())
                (void)platform::remove_at(folder->get(), companion_name, platform::RemoveKind::File);
        }
    return true;
}

Result<FreshFolder> FreshFolder::create(const fs::path& path)
{
    // Lists the folders to make, innermost first, up to the nearest parent that exists. For /a/b/c
    // with only /a present it becomes { /a/b/c, /a/b }. The path itself goes in without a look;
    // the root ends the loop because it is its own parent.
    std::vector<fs::path> missing { path };
    for (fs::path parent = path.parent_path(); parent != parent.parent_path();
         parent = parent.parent_path()) {
        auto seen = platform::link_status(parent);
        // Only ENOENT and ENOTDIR count as a missing parent. Any other error ends the search, and
        // making the folders below then shows whether the path is usable.
        if (seen || !(seen.error().is(ENOENT) || seen.error().is(ENOTDIR))) break;
        missing.push_back(parent);
    }
    std::vector<Made> made;
    // Walks the list backwards so that each parent is made before its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        auto folder = platform::make_folder(*it, 0777);
        if (!folder) return platform::fail_os(folder.error());
        // The identity is read directly after the folder is made; discard() later compares it to
        // tell this folder from one put in its place.
        auto info = platform::link_status(*it);
        if (!info) return platform::fail_os(info.error());
        // Inserting at the front puts the innermost folder first again, the order discard() needs:
        // front() is the requested path and its parents follow.
        made.insert(
            made.begin(), Made { *it, static_cast<dev_t>(info->device), static_cast<ino_t>(info->inode) });
    }
    return FreshFolder(std::move(made));
}

void FreshFolder::discard() const
{
    // Goes from the innermost folder outwards, so each child is gone before its parent is tried.
    // The first folder that cannot be taken back ends the loop, since the parents still hold it.
    for (const auto& folder : m_made) {
        auto walked = walk_without_links(folder.path);
        if (!walked || walked->status.device != folder.device || walked->status.inode != folder.inode) {
            log::warn(log_target, "left {} in place: it is no longer the folder made", shown(folder.path));
            return;
        }
        // The folder made goes whole; a parent only when nothing else came into it.
        bool whole = &folder == &m_made.front();
        int error = whole ? remove_walked_folder(*walked, OnError::GoOn) : remove_walked_entry(*walked);
        // Something else has come into the folder, so it and its parents stay without a warning.
        // POSIX allows either error number for a folder that is not empty.
        if (error == ENOTEMPTY || error == EEXIST) return;
        if (error != 0) {
            log::warn(log_target, "taking back {} stopped: {}", shown(folder.path), os_error_text(error));
            return;
        }
    }
}

} // namespace quarnel::backup::deletion
