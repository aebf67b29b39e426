#include "backup/deletion/deletion_guard.h"

#include "backup/catalog/backup_locations.h"
#include "backup/direct/direct_backup_job.h"
#include "backup/format/folder_classification.h"
#include "backup/format/manifest_index.h"
#include "core/log.h"
#include "core/plist.h"
#include "core/utf8.h"
#include "platform/paths.h"
#include "platform/volumes.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <expected>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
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

struct WalkError {
    WalkFailure kind;
    std::string reason;
};

struct WalkedFolder {
    core::UniqueFd parent; // O_PATH, the folder that holds it
    core::UniqueFd folder; // open for listing
    std::string name;
    fs::path path; // absolute, normal
    struct stat info { };
    struct stat parent_info { };
};

std::unexpected<WalkError> walk_error(WalkFailure kind, std::string reason)
{
    return std::unexpected(WalkError { kind, std::move(reason) });
}

// Opens `path` from "/" component by component with O_NOFOLLOW, so the folder
// reached is the one its text names and no link on the way redirects it.
std::expected<WalkedFolder, WalkError> walk_without_links(const fs::path& path)
{
    if (!path.is_absolute()) return walk_error(WalkFailure::Other, "not an absolute path");
    std::vector<std::string> parts;
    for (const auto& element : path.relative_path()) {
        const std::string& text = element.native();
        if (text.empty() || text == ".") continue;
        if (text == "..") return walk_error(WalkFailure::Other, "the path goes up with \"..\"");
        parts.push_back(text);
    }
    if (parts.empty()) return walk_error(WalkFailure::Other, "the file-system root");

    core::UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.is_open()) return walk_error(WalkFailure::Other, os_error_text(errno));
    fs::path walked = "/";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        walked /= parts[i];
        struct stat info { };
        if (::fstatat(current.get(), parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return walk_error(WalkFailure::Other, fmt::format("{}: {}", shown(walked), os_error_text(errno)));
        if (S_ISLNK(info.st_mode))
            return walk_error(WalkFailure::LinkOnTheWay, shown(walked) + " is a symbolic link");
        core::UniqueFd next(
            ::openat(current.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened { };
        if (!next.is_open() || ::fstat(next.get(), &opened) != 0 || !S_ISDIR(opened.st_mode))
            return walk_error(WalkFailure::Other, shown(walked) + " is not a folder");
        current = std::move(next);
    }

    WalkedFolder result;
    result.name = parts.back();
    result.path = walked / result.name;
    if (::fstat(current.get(), &result.parent_info) != 0)
        return walk_error(WalkFailure::Other, os_error_text(errno));
    struct stat info { };
    if (::fstatat(current.get(), result.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return walk_error(
            WalkFailure::Other, fmt::format("{}: {}", shown(result.path), os_error_text(errno)));
    if (S_ISLNK(info.st_mode))
        return walk_error(WalkFailure::LinkAtTheEnd, shown(result.path) + " is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return walk_error(WalkFailure::NotAFolder, shown(result.path) + " is not a folder");
    result.folder.reset(
        ::openat(current.get(), result.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!result.folder.is_open())
        return walk_error(
            WalkFailure::Other, fmt::format("{}: {}", shown(result.path), os_error_text(errno)));
    if (::fstat(result.folder.get(), &result.info) != 0 || result.info.st_dev != info.st_dev
        || result.info.st_ino != info.st_ino)
        return walk_error(WalkFailure::Other, shown(result.path) + " changed while it was opened");
    result.parent = std::move(current);
    return result;
}

// Whether the entry is the root of a mount (a bind mount of the same file
// system included, which the device numbers do not show).
bool is_mount_root(int folder, const char* name, const struct stat& info, const struct stat& parent_info)
{
    if (info.st_dev != parent_info.st_dev) return true;
    struct statx facts { };
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &facts) != 0)
        return false;
    return (facts.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        && (facts.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// ---- Listing folders from descriptors ---------------------------------------

struct Entry {
    std::string name;
    unsigned char type; // d_type; DT_UNKNOWN when the file system does not say
};

// The entries of an open folder, through a fresh open file description so
// that listing it twice starts at the beginning each time.
std::expected<std::vector<Entry>, int> list_entries(int folder)
{
    int fresh = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fresh < 0) return std::unexpected(errno);
    DIR* dir = ::fdopendir(fresh);
    if (!dir) {
        int error = errno;
        ::close(fresh);
        return std::unexpected(error);
    }
    std::vector<Entry> entries;
    while (true) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.push_back({ std::string(name), entry->d_type });
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) return std::unexpected(error);
    return entries;
}

// ---- What a device backup holds ----------------------------------------------

bool is_hex_name(std::string_view name, std::size_t length)
{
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

FileRole file_role(std::string_view name)
{
    if (name == "Info.plist") return FileRole::InfoPlist;
    if (name == "Status.plist") return FileRole::StatusPlist;
    if (name == "Manifest.plist") return FileRole::ManifestPlist;
    if (name == "Manifest.db") return FileRole::Index;
    if (name == "Manifest.db-wal" || name == "Manifest.db-shm" || name == "Manifest.db-journal")
        return FileRole::IndexCompanion;
    if (name == "Manifest.mbdb") return FileRole::OldIndex;
    if (name == "Manifest.mbdx") return FileRole::OldIndexCatalogue;
    // The direct backup marks its folders so that desktop indexers leave them alone.
    if (name == ".metadata_never_index") return FileRole::Marker;
    if (is_hex_name(name, 40)) return FileRole::StoreFile;
    return FileRole::Unknown;
}

// A regular file of the folder, opened without following a link and without
// blocking (a FIFO put in its place is refused, not waited on).
Result<core::UniqueFd> open_regular_at(int folder, const char* name)
{
    core::UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open()) return fail(fmt::format("{}: {}", name, os_error_text(errno)));
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(fmt::format("{} is not a regular file", name));
    return fd;
}

Result<std::string> read_at_most(int fd, std::size_t limit, const char* name)
{
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("{}: {}", name, os_error_text(errno)));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

Result<core::PlistValue> read_dictionary_at(int folder, const char* name)
{
    auto fd = QZ_TRY(open_regular_at(folder, name));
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

Result<void> check_info_plist_at(int folder)
{
    auto info = QZ_TRY(read_dictionary_at(folder, "Info.plist"));
    if (!has_text(info, "Product Type")
        || !(has_text(info, "Target Identifier") || has_text(info, "Unique Identifier")))
        return fail(std::string("Info.plist names no device by its product type and identifier"));
    return {};
}

Result<void> check_status_plist_at(int folder)
{
    auto status = QZ_TRY(read_dictionary_at(folder, "Status.plist"));
    if (!has_text(status, "SnapshotState")) return fail(std::string("Status.plist has no SnapshotState"));
    return {};
}

// Whether the backup is encrypted, from a Manifest.plist that is a backup's.
Result<bool> check_manifest_plist_at(int folder)
{
    auto manifest = QZ_TRY(read_dictionary_at(folder, "Manifest.plist"));
    const auto* is_encrypted = manifest.as_dict()->find("IsEncrypted");
    if (!(is_encrypted && is_encrypted->as_bool()) && !core::dict_dict(manifest, "Lockdown")
        && !core::dict_data(manifest, "BackupKeyBag"))
        return fail(std::string("Manifest.plist is not a backup's"));
    return core::dict_is_true(manifest, "IsEncrypted");
}

Result<void> check_index_at(int folder, bool encrypted)
{
    auto fd = QZ_TRY(open_regular_at(folder, "Manifest.db"));
    // An encrypted backup's index is ciphertext until the backup is unlocked.
    if (encrypted) return {};
    // SQLite opens the very file checked, through the descriptor's link in /proc.
    auto schema = format::check_manifest_db_schema(fmt::format("/proc/self/fd/{}", fd.get()));
    if (!schema || !*schema) return fail(std::string("Manifest.db is no backup index"));
    return {};
}

Result<void> check_magic_at(int folder, const char* name, std::string_view magic)
{
    auto fd = QZ_TRY(open_regular_at(folder, name));
    auto head = QZ_TRY(read_at_most(fd.get(), magic.size(), name));
    if (head != magic) return fail(fmt::format("{} is no backup index", name));
    return {};
}

bool is_regular_entry(int folder, const Entry& entry)
{
    if (entry.type == DT_REG) return true;
    if (entry.type != DT_UNKNOWN) return false;
    struct stat info { };
    return ::fstatat(folder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

Result<void> check_store_folder_at(int folder, const std::string& name)
{
    core::UniqueFd store(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!store.is_open()) return fail(fmt::format("{}: {}", core::utf8_lossy(name), os_error_text(errno)));
    auto entries = list_entries(store.get());
    if (!entries) return fail(fmt::format("{}: {}", core::utf8_lossy(name), os_error_text(entries.error())));
    for (const auto& entry : *entries)
        if (!is_hex_name(entry.name, 40) || !is_regular_entry(store.get(), entry))
            return fail(fmt::format("holds \"{}/{}\", which no device backup holds", core::utf8_lossy(name),
                core::utf8_lossy(entry.name)));
    return {};
}

enum class ContentLevel : std::uint8_t { BackupFolder, Snapshot };

// Everything in the folder is what a device backup holds; a backup folder
// also holds at least one of its property lists or its index.
Result<void> check_backup_content_at(
    int folder, const struct stat& folder_info, ContentLevel level, bool encrypted)
{
    auto entries = list_entries(folder);
    if (!entries) return fail(os_error_text(entries.error()));
    bool identified = false;
    // Manifest.plist first: it says whether the index can be opened.
    bool has_manifest_plist = std::any_of(
        entries->begin(), entries->end(), [](const Entry& entry) { return entry.name == "Manifest.plist"; });
    if (has_manifest_plist) {
        encrypted = QZ_TRY(check_manifest_plist_at(folder));
        identified = true;
    }
    for (const auto& entry : *entries) {
        const char* name = entry.name.c_str();
        struct stat info { };
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(fmt::format("{}: {}", core::utf8_lossy(entry.name), os_error_text(errno)));
        if (S_ISDIR(info.st_mode)) {
            if (is_mount_root(folder, name, info, folder_info))
                return fail(fmt::format("\"{}\" is another mount", core::utf8_lossy(entry.name)));
            if (is_hex_name(entry.name, 2)) {
                QZ_TRY_VOID(check_store_folder_at(folder, entry.name));
                continue;
            }
            // The device fills this folder first while a backup runs.
            if (entry.name == "Snapshot" && level == ContentLevel::BackupFolder) {
                core::UniqueFd snapshot(
                    ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!snapshot.is_open()) return fail(fmt::format("Snapshot: {}", os_error_text(errno)));
                auto inner = check_backup_content_at(snapshot.get(), info, ContentLevel::Snapshot, encrypted);
                if (!inner) return fail("Snapshot: " + inner.error().text());
                continue;
            }
            return fail(fmt::format(
                "holds the folder \"{}\", which no device backup holds", core::utf8_lossy(entry.name)));
        }
        if (!S_ISREG(info.st_mode))
            return fail(fmt::format("holds \"{}\", which is no regular file", core::utf8_lossy(entry.name)));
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
    if (level == ContentLevel::BackupFolder && !identified)
        return fail(std::string("holds none of a device backup's property lists or its index"));
    return {};
}

// ---- Folders never deleted ----------------------------------------------------

// `folder` (absolute, without links) names the same folder as `other`, by
// its text or, when `other` exists, by device and inode.
bool is_same_folder(const fs::path& folder, const struct stat& info, const fs::path& other)
{
    if (platform::same_path(folder, other)) return true;
    struct stat facts { };
    return ::stat(other.c_str(), &facts) == 0 && facts.st_dev == info.st_dev && facts.st_ino == info.st_ino;
}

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
    if (is_mount_root(walked.parent.get(), walked.name.c_str(), walked.info, walked.parent_info))
        return "a mount point";
    if (auto home = platform::home_dir()) {
        std::error_code error;
        auto resolved_home = fs::canonical(*home, error);
        if (platform::path_is_within(*home, walked.path) || is_same_folder(walked.path, walked.info, *home)
            || (!error && platform::path_is_within(resolved_home, walked.path)))
            return "the home folder or a folder that holds it";
    }
    for (const auto& entry : platform::read_mount_table(platform::volume_sources().mount_table))
        if (platform::same_path(walked.path, entry.mount_point)) return "a mount point";
    // A location is registered as a folder of backups, or as the backup itself
    // that check_custom_backup_path showed; only the latter may go.
    if (!is_device_backup)
        for (const auto& location : catalog::read_backup_locations())
            if (is_same_folder(walked.path, walked.info, location)) return "a registered backup location";
    for (const auto& folder : mapped_folders())
        if (is_same_folder(walked.path, walked.info, folder))
            return "a folder the system or the application keeps";
    return std::nullopt;
}

// A running backup writes into its target folder's device sub-folder; the
// folder must neither be that target, lie inside it nor hold it.
bool touches_running_backup(const fs::path& folder, direct::DirectBackupState& backups)
{
    auto target = direct::active_backup_target_dir(backups);
    if (!target) return false;
    std::error_code error;
    // The engine may not have made the target yet; resolve what exists of it.
    auto resolved = fs::weakly_canonical(fs::absolute(*target, error), error);
    if (error) return false;
    return platform::path_is_within(folder, resolved) || platform::path_is_within(resolved, folder);
}

std::unexpected<CommandError> refuse(
    const fs::path& folder, const CommandError& answer, std::string_view reason)
{
    log::info(log_target, "refusing to delete {}: {}", shown(folder), reason);
    return fail(answer);
}

std::optional<std::string> backup_folder_refusal_of(const WalkedFolder& walked)
{
    auto content
        = check_backup_content_at(walked.folder.get(), walked.info, ContentLevel::BackupFolder, false);
    if (auto reason = protected_folder_reason(walked, content.has_value())) return reason;
    if (!content) return "not a device backup: " + content.error().text();
    return std::nullopt;
}

Result<void> check_walked(const WalkedFolder& walked, const DeletionAnswers& answers,
    const DeletionCheck& command_check, direct::DirectBackupState& backups)
{
    auto content
        = check_backup_content_at(walked.folder.get(), walked.info, ContentLevel::BackupFolder, false);
    if (auto reason = protected_folder_reason(walked, content.has_value()))
        return refuse(walked.path, answers.refused, *reason);
    if (touches_running_backup(walked.path, backups))
        return refuse(walked.path, answers.backup_running, "the running direct backup writes there");
    if (!content)
        return refuse(walked.path, answers.refused, "not a device backup: " + content.error().text());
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
int remove_entries(int folder, const struct stat& folder_info, OnError on_error, int depth)
{
    if (depth > max_removal_depth) return ELOOP;
    auto entries = list_entries(folder);
    if (!entries) return entries.error();
    int first = 0;
    // Notes an error; true when the removal stops at it.
    auto note = [&](int error) {
        if (first == 0) first = error;
        return on_error == OnError::Stop;
    };
    for (const auto& entry : *entries) {
        const char* name = entry.name.c_str();
        struct stat info { };
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && note(errno)) return first;
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT && note(errno)) return first;
            continue;
        }
        if (is_mount_root(folder, name, info, folder_info)) {
            if (note(EXDEV)) return first;
            continue;
        }
        core::UniqueFd child(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.is_open()) {
            // Replaced by a link or a file since it was looked at: that goes as itself.
            if ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(folder, name, 0) == 0) continue;
            if (errno != ENOENT && note(errno)) return first;
            continue;
        }
        struct stat opened { };
        if (::fstat(child.get(), &opened) != 0 || opened.st_dev != folder_info.st_dev) {
            if (note(EXDEV)) return first;
            continue;
        }
        if (int error = remove_entries(child.get(), opened, on_error, depth + 1); error != 0) {
            if (note(error)) return first;
            continue;
        }
        child.reset();
        if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT && note(errno)) return first;
    }
    return first;
}

// Removes the walked folder itself after its entries. When its name no longer
// names a folder (swapped for a link), the final step fails and the link stays.
int remove_walked_folder(const WalkedFolder& walked, OnError on_error)
{
    if (int error = remove_entries(walked.folder.get(), walked.info, on_error, 0); error != 0) return error;
    if (::unlinkat(walked.parent.get(), walked.name.c_str(), AT_REMOVEDIR) != 0) return errno;
    return 0;
}

#if QUARNEL_TEST_HOOKS
std::mutex s_hook_mutex;
std::function<void(DeletionStage, const fs::path&)>& hook_slot()
{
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
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos
        || !core::is_valid_utf8(text))
        return fail(std::string(invalid_deletion_path_text));
    return fs::path(std::string(text));
}

std::optional<std::string> backup_folder_refusal(const fs::path& folder)
{
    auto walked = walk_without_links(folder);
    if (!walked) return walked.error().reason;
    return backup_folder_refusal_of(*walked);
}

Result<DeletionTarget> check_backup_folder_deletion(const fs::path& folder, const DeletionAnswers& answers,
    const DeletionCheck& command_check, direct::DirectBackupState& backups)
{
    auto walked = walk_without_links(folder);
    if (!walked) return refuse(folder, answers.refused, walked.error().reason);
    QZ_TRY_VOID(check_walked(*walked, answers, command_check, backups));
    return DeletionTarget {
        .path = walked->path, .device = walked->info.st_dev, .inode = walked->info.st_ino
    };
}

Result<void> remove_backup_folder(const DeletionTarget& target, const DeletionAnswers& answers,
    const DeletionCheck& command_check, direct::DirectBackupState& backups,
    const std::function<void()>& on_refusal)
{
    auto starts_held = direct::hold_backup_starts(backups);
    auto refused = [&](Result<void> refusal) -> Result<void> {
        if (on_refusal) on_refusal();
        return refusal;
    };
    run_test_hook(DeletionStage::BeforeFinalCheck, target.path);
    auto walked = walk_without_links(target.path);
    if (!walked) return refused(refuse(target.path, answers.refused, walked.error().reason));
    if (walked->info.st_dev != target.device || walked->info.st_ino != target.inode)
        return refused(refuse(target.path, answers.refused, "the folder was replaced since it was checked"));
    if (auto checked = check_walked(*walked, answers, command_check, backups); !checked)
        return refused(checked);

    run_test_hook(DeletionStage::BeforeRemoval, target.path);
    if (int error = remove_walked_folder(*walked, OnError::Stop); error != 0) {
        log::warn(log_target, "removing {} stopped: {}", shown(target.path), os_error_text(error));
        return fail(answers.removal_failed(error));
    }
    log::info(log_target, "removed backup folder {}", shown(target.path));
    return {};
}

Result<CacheFolder> CacheFolder::open(const fs::path& path, const std::optional<fs::path>& private_scratch)
{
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
        case WalkFailure::Other:
            return CacheFolder(core::UniqueFd(), 0);
        }
    }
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
    return CacheFolder(std::move(walked->folder), walked->info.st_dev);
}

void CacheFolder::empty()
{
    if (!m_folder.is_open()) return;
    struct stat info { };
    if (::fstat(m_folder.get(), &info) != 0) return;
    (void)remove_entries(m_folder.get(), info, OnError::GoOn, 0);
}

std::vector<CacheFolder::File> CacheFolder::files() const
{
    std::vector<File> files;
    if (!m_folder.is_open()) return files;
    int fd = ::openat(m_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return files;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return files;
    }
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info { };
        if (::fstatat(m_folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_dev != m_device) continue;
        files.push_back({ std::string(name), info });
    }
    ::closedir(listing);
    return files;
}

bool CacheFolder::remove_file(const std::string& name)
{
    if (!m_folder.is_open() || name.empty() || name == "." || name == ".."
        || name.find('/') != std::string::npos)
        return false;
    struct stat info { };
    if (::fstatat(m_folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
        || info.st_dev != m_device)
        return false;
    return ::unlinkat(m_folder.get(), name.c_str(), 0) == 0;
}

Result<FreshFolder> FreshFolder::create(const fs::path& path)
{
    std::vector<fs::path> missing { path };
    std::error_code error;
    for (fs::path parent = path.parent_path(); parent != parent.parent_path();
         parent = parent.parent_path()) {
        if (fs::symlink_status(parent, error).type() != fs::file_type::not_found) break;
        missing.push_back(parent);
    }
    std::vector<Made> made;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        struct stat info { };
        if (::mkdir(it->c_str(), 0777) != 0 || ::lstat(it->c_str(), &info) != 0)
            return fail(os_error_text(errno));
        made.insert(made.begin(), Made { *it, info.st_dev, info.st_ino });
    }
    return FreshFolder(std::move(made));
}

void FreshFolder::discard() const
{
    for (const auto& folder : m_made) {
        auto walked = walk_without_links(folder.path);
        if (!walked || walked->info.st_dev != folder.device || walked->info.st_ino != folder.inode) {
            log::warn(log_target, "left {} in place: it is no longer the folder made", shown(folder.path));
            return;
        }
        // The folder made goes whole; a parent only when nothing else came into it.
        bool whole = &folder == &m_made.front();
        int error = whole
            ? remove_walked_folder(*walked, OnError::GoOn)
            : (::unlinkat(walked->parent.get(), walked->name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno);
        if (error == ENOTEMPTY || error == EEXIST) return;
        if (error != 0) {
            log::warn(log_target, "taking back {} stopped: {}", shown(folder.path), os_error_text(error));
            return;
        }
    }
}

} // namespace quarnel::backup::deletion
