/*
 * Measures the application's cache folders and empties them. cache_categories supplies the list
 * that both build_storage_breakdown and clear_app_cache walk, so a folder added there is counted
 * and, unless its id is exempted, cleared as well. Clearing passes each folder through
 * check_clear_target and then CacheFolder::open, and works out what went by measuring with
 * usage_of before and after. The ids "logs", "scratch" and "kept_orders" select special handling,
 * so changing one changes behaviour.
 */
#include "housekeeping/cache_categories.h"

#include "backup/crypto/unlocked_sessions.h"
#include "backup/deletion/deletion_guard.h"
#include "core/utf8.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "runtime/scratch_area.h"

#include <algorithm>
#include <fmt/format.h>
#include <sys/stat.h>

namespace quarnel::housekeeping {

namespace fs = std::filesystem;

// Calls itself for each subfolder and adds up the results. A path that is itself a regular file
// gives its size and a count of 1.
PathUsage path_usage(const fs::path& path)
{
    auto status = platform::file_status(path);
    if (!status) {
        // Nothing at the path is a normal state for a cache and gives zeros without a note. Other
        // errors, such as a denied permission, are reported.
        if (status.error().is(ENOENT) || status.error().is(ENOTDIR)) return {};
        return { 0, 0,
            fmt::format(
                "{}: {}", core::path_to_utf8_lossy(path), platform::plain_failure(status.error()).text()) };
    }
    if (status->is_regular()) return { status->size, 1, std::nullopt };
    PathUsage usage;
    // Sockets, pipes and devices count as nothing.
    if (!status->is_directory()) return usage;
    auto entries = platform::list_folder(path);
    if (!entries) {
        usage.unreadable = fmt::format(
            "{}: {}", core::path_to_utf8_lossy(path), platform::plain_failure(entries.error()).text());
        return usage;
    }
    for (const auto& entry : *entries) {
        // Links are not followed: only what lies in the folder counts.
        auto entry_status = platform::link_status(path / entry.name);
        if (!entry_status || entry_status->is_link()) continue;
        if (entry_status->is_regular()) {
            usage.bytes += entry_status->size;
            usage.files += 1;
        } else if (entry_status->is_directory()) {
            auto inner = path_usage(path / entry.name);
            usage.bytes += inner.bytes;
            usage.files += inner.files;
            // The first failure is kept while the sums go on, so the totals still hold what could
            // be read.
            if (!usage.unreadable) usage.unreadable = std::move(inner.unreadable);
        }
    }
    return usage;
}

// Both results contain "Quarnel", which check_clear_target requires before the folder may be
// emptied.
fs::path crash_reports_root()
{
    if (auto caches = platform::caches_dir()) return *caches / "Quarnel" / "crashreports";
    return platform::temp_dir() / "Quarnel_crashreports";
}

// Each category is paired with its real path. The text in CacheCategory may have lost bytes that
// are not UTF-8, so file operations must use the second member.
std::vector<std::pair<CacheCategory, fs::path>> cache_categories(const std::optional<fs::path>& log_dir)
{
    std::vector<std::pair<CacheCategory, fs::path>> categories;
    auto add = [&](const char* id, const char* name, const fs::path& path) {
        categories.push_back({ CacheCategory { id, name, core::path_to_utf8_lossy(path) }, path });
    };
    auto caches = platform::caches_dir();
    // "quarnel" and "Quarnel" are one folder on a file system that ignores case. The categories
    // name separate subfolders, so nothing is counted twice there.
    if (caches) add("thumbnails", "Photo Thumbnails", *caches / "quarnel" / "thumbnails");
    if (caches) add("wallpapers", "Wallpaper Cache", *caches / "Quarnel" / "wallpapers");
    add("crash_reports", "Crash Reports", crash_reports_root());
    // A scratch root that is not private is refused; it has nothing of ours to count.
    if (auto scratch = runtime::scratch_root()) add("scratch", "Decrypted Scratch & Temp", *scratch);
    if (log_dir) add("logs", "Application Logs", *log_dir);
    if (auto kept = platform::kept_caches_dir())
        add("kept_orders", "Listing Orders & Comparison Fingerprints", *kept);
    return categories;
}

namespace {

// Where an earlier version kept the listing orders and the comparison
// fingerprints, beside the thumbnails: counted with the kept caches and
// cleared with them, as nothing reads them now.
struct EarlierKept {
    fs::path folder; // "quarnel" in the cache folder
    fs::path orders; // its "listing-orders"
    std::string fingerprints = "comparison-fingerprints.bin";
};

// Null only when there is no cache folder; whether the parts exist is left to the callers.
std::optional<EarlierKept> earlier_kept()
{
    auto caches = platform::caches_dir();
    if (!caches) return std::nullopt;
    return EarlierKept { *caches / "quarnel", *caches / "quarnel" / "listing-orders" };
}

PathUsage usage_of(const std::string& id, const fs::path& path)
{
    auto usage = path_usage(path);
    if (id != "kept_orders") return usage;
    if (auto earlier = earlier_kept())
        for (const auto& part : { earlier->orders, earlier->folder / earlier->fingerprints }) {
            // path_usage follows the path it is given, so a link has to be turned away here or its
            // target would be counted.
            if (auto info = platform::link_status(part); !info || info->is_link()) continue;
            auto more = path_usage(part);
            usage.bytes += more.bytes;
            usage.files += more.files;
            if (!usage.unreadable) usage.unreadable = std::move(more.unreadable);
        }
    return usage;
}

// Removes what an earlier version kept; the first failure's OS error, 0 when none.
int clear_earlier_kept()
{
    auto earlier = earlier_kept();
    if (!earlier) return 0;
    int error = 0;
    if (auto orders = backup::deletion::CacheFolder::open(earlier->orders, std::nullopt))
        error = orders->empty();
    // This folder also holds the thumbnails, so only the fingerprint file is removed by name,
    // whereas the orders folder above is emptied whole.
    if (auto folder = backup::deletion::CacheFolder::open(earlier->folder, std::nullopt))
        for (const auto& file : folder->files())
            if (file.name == earlier->fingerprints)
                (void)folder->remove_file(file.name); // what stays is counted after
    return error;
}

} // namespace

StorageBreakdown build_storage_breakdown(const std::optional<fs::path>& log_dir)
{
    StorageBreakdown breakdown;
    // The returned vector lives until the loop ends, so its entries can be filled in and then
    // moved out.
    for (auto& [category, path] : cache_categories(log_dir)) {
        auto usage = usage_of(category.id, path);
        category.size_bytes = usage.bytes;
        category.file_count = usage.files;
        if (usage.unreadable) category.unreadable.push_back("Could not read " + *usage.unreadable);
        breakdown.total_cache_bytes += usage.bytes;
        breakdown.total_cache_files += usage.files;
        breakdown.categories.push_back(std::move(category));
    }
    return breakdown;
}

// Compares whole components, so "/a/Cache2" is not inside "/a/Cache" as a text prefix would have
// it. Equal paths count as inside.
static bool starts_with_components(const fs::path& path, const fs::path& prefix)
{
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) continue; // a trailing separator
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

// Inside `folder` by the canonical target, or by the unresolved category path.
static bool lies_inside(const fs::path& target, const fs::path& category_path, const fs::path& folder)
{
    // The target is usually canonical, so the folder must be too: on macOS "/tmp" resolves to
    // "/private/tmp" and would not match as written. If it cannot be resolved, only the unresolved
    // paths are compared.
    auto canonical_folder = platform::canonical_path(folder);
    if (canonical_folder && starts_with_components(target, *canonical_folder)) return true;
    return starts_with_components(category_path, folder);
}

// A target must pass every test: no refused name or place, inside an accepted folder, and marked
// as the application's. The name tests read the resolved target, so a link to a backup folder is
// refused by where it leads.
static Result<void> check_clear_target(const fs::path& category_path, const fs::path& target)
{
    const std::string text = core::path_to_utf8_lossy(target);
    for (auto system : backup::deletion::system_folder_paths)
        if (text == system) return fail(fmt::format("Cannot target root system path: {}", text));
    // Matches anywhere in the path and minds case, so a parent folder called "Backup" is enough to
    // refuse everything below it.
    if (text.find("MobileSync") != std::string::npos || text.find("Backup") != std::string::npos)
        return fail("Refusing to delete backup path: operation aborted");
    if (text.find("Quarnel_Export") != std::string::npos)
        return fail("Refusing to delete user export path: operation aborted");
    auto home = platform::home_dir();
    if (home && fs::path(target) == *home) return fail("Refusing to target user home directory");
    bool inside = false;
    // The cache folder is accepted only when the home folder is known too, since otherwise the
    // test against home above was skipped.
    if (auto caches = platform::caches_dir(); caches && home)
        inside = lies_inside(target, category_path, *caches);
    inside = inside || lies_inside(target, category_path, platform::temp_dir());
    // On Linux the scratch root lives in the user's private runtime folder.
    if (auto runtime = platform::runtime_dir())
        inside = inside || lies_inside(target, category_path, *runtime);
    if (!inside) return fail(fmt::format("Target is neither in user cache nor temp directory: {}", text));
    // Being in the cache folder is not enough, as other programs keep their files there:
    // "~/.cache/other" is inside but carries no marker.
    bool marked = false;
    for (std::string_view marker : { "Quarnel", "quarnel", "kqz_scratch", "kqz-crash" })
        marked = marked || text.find(marker) != std::string::npos;
    if (!marked) return fail(fmt::format("Target missing application marker: {}", text));
    return {};
}

// A refusal returns at once, although categories earlier in the list may already be empty; their
// counts are then not reported. Files that merely stay behind go into not_removed, and the next
// category follows.
Result<ClearCacheResult> clear_app_cache(
    const std::optional<fs::path>& log_dir, backup::crypto::UnlockedSessionRegistry& sessions)
{
    ClearCacheResult result;
    for (const auto& [category, path] : cache_categories(log_dir)) {
        if (category.id == "logs") continue;
        // The kept orders go on even without their folder, because the earlier location may still
        // hold files.
        if (!platform::file_status(path) && category.id != "kept_orders") continue;
        auto target = platform::canonical_path(path).value_or(path);
        QZ_TRY_VOID(check_clear_target(path, target));
        // The whole path, not only its last component: a link anywhere on it
        // would have the contents of wherever it points deleted.
        std::optional<fs::path> vouched;
        if (category.id == "scratch") vouched = path; // scratch_root() checked it is private and ours
        auto folder = QZ_TRY(backup::deletion::CacheFolder::open(path, vouched));
        const std::string shown = core::path_to_utf8_lossy(path);
        // A folder that could not be opened is noted and passed over, unlike a refusal, which ends
        // the command.
        if (!folder.unopened().empty()) {
            result.not_removed.push_back(fmt::format("{}: {}", shown, folder.unopened()));
            continue;
        }
        // Has to be measured before anything is removed, and with usage_of, so that the earlier
        // location is in both measurements.
        auto before = usage_of(category.id, path);
        // The folders of backups unlocked right now stay with their sessions:
        // clearing the cache must not lock a backup the user is reading.
        std::vector<std::string> kept;
        PathUsage kept_usage;
        if (category.id == "scratch")
            for (const auto& session_folder : sessions.scratch_folders())
                if (session_folder.parent_path() == path) {
                    // Measured so that these files are not reported as left behind. Only the last
                    // component is handed on, which is why the folder must lie directly in the
                    // scratch root.
                    auto usage = path_usage(session_folder);
                    kept_usage.bytes += usage.bytes;
                    kept_usage.files += usage.files;
                    kept.push_back(session_folder.filename().string());
                }
        int error = folder.empty(kept);
        // The earlier location is cleared even if emptying the folder failed; the first error is
        // the one kept.
        if (category.id == "kept_orders")
            if (int earlier = clear_earlier_kept(); error == 0) error = earlier;
        // What went is what was there less what is there now: a file that
        // could not be removed is never counted as cleared.
        auto after = usage_of(category.id, path);
        // Of 10 files with 3 in open sessions, 4 left afterwards means 6 cleared and 1 remaining.
        // The minimum stops the unsigned result from wrapping when a session has deleted some of
        // its own files meanwhile.
        std::uint64_t remaining_files = after.files - std::min(after.files, kept_usage.files);
        // If the folder grew meanwhile, say from 10 files to 12, the minimum makes this add 0
        // instead of a huge number.
        result.bytes_cleared += before.bytes - std::min(before.bytes, after.bytes);
        result.files_cleared += before.files - std::min(before.files, after.files);
        // An error or an unreadable part counts as incomplete even with no files left. The system
        // error is preferred as the reason, then the unreadable part.
        if (remaining_files > 0 || error != 0 || after.unreadable) {
            std::string why = error != 0
                ? platform::plain_failure(platform::SysError { {}, {}, error }).text()
                : after.unreadable ? "could not read " + *after.unreadable
                                   : "files remain";
            result.not_removed.push_back(remaining_files > 0
                    ? fmt::format("{}: {} files remain ({})", shown, remaining_files, why)
                    : fmt::format("{}: {}", shown, why));
        }
    }
    // Runs after the counting, so what the sweep removes is not part of the reported numbers, and
    // its result does not affect success.
    if (auto root = runtime::scratch_root()) (void)runtime::sweep_stale_scratch(*root);
    result.message = fmt::format("Cleared {} files ({} bytes).", result.files_cleared, result.bytes_cleared);
    if (!result.not_removed.empty()) {
        result.success = false;
        result.message += " Could not remove everything: ";
        for (std::size_t i = 0; i < result.not_removed.size(); ++i)
            result.message += (i == 0 ? "" : "; ") + result.not_removed[i];
    }
    return result;
}

// The result of creating the folder is ignored; only a failure to open it is reported.
Result<void> reveal_cache_folder(platform::Opener& opener)
{
    fs::path folder;
    if (auto caches = platform::caches_dir())
        folder = *caches / "Quarnel";
    else
        folder = "/tmp/Quarnel";
    (void)platform::make_folders(folder);
    auto opened = opener.open_path(folder);
    if (!opened)
        return fail(
            fmt::format("Failed to open cache directory in the file manager: {}", opened.error().text()));
    return {};
}

Json to_json(const CacheCategory& c)
{
    return Json { { "id", c.id }, { "name", c.name }, { "path", c.path }, { "size_bytes", c.size_bytes },
        { "file_count", c.file_count }, { "unreadable", c.unreadable } };
}

Json to_json(const StorageBreakdown& b)
{
    // Made an array from the start, so that no categories give an empty list and not null.
    Json categories = Json::array();
    for (const auto& c : b.categories)
        categories.push_back(to_json(c));
    return Json { { "categories", std::move(categories) }, { "total_cache_bytes", b.total_cache_bytes },
        { "total_cache_files", b.total_cache_files } };
}

// The reasons are sent twice: joined into the message for display, and as a list.
Json to_json(const ClearCacheResult& r)
{
    return Json { { "success", r.success }, { "bytes_cleared", r.bytes_cleared },
        { "files_cleared", r.files_cleared }, { "message", r.message }, { "not_removed", r.not_removed } };
}

} // namespace quarnel::housekeeping
