#include "backup/format/file_store.h"

#include "backup/format/manifest_index.h"
#include "backup/layout/backup_layout.h"
#include "core/ascii_text.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <fmt/format.h>
#include <string>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view stored_file_unreachable = "Yedekteki dosyaya erişilemedi: ";

bool names_other_folder(std::string_view id)
{
    return id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos
        || id.find("..") != std::string_view::npos;
}

// Component-wise: "/a/bc" is not inside "/a/b".
bool lies_inside(const fs::path& candidate, const fs::path& folder)
{
    auto c = candidate.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
        if (f->empty()) continue; // the trailing empty component of "/a/b/"
        if (c == candidate.end() || *c != *f) return false;
    }
    return c != candidate.end();
}

// What stands at the path itself, a link not followed.
bool is_plain_file(const fs::path& path)
{
    auto status = platform::link_status(path);
    return status && status->is_regular();
}

bool is_plain_folder(const fs::path& path)
{
    auto status = platform::link_status(path);
    return status && status->is_directory();
}

bool is_regular_file_followed(const fs::path& path)
{
    auto status = platform::file_status(path);
    return status && status->is_regular();
}

// `candidate` is the canonical folder joined with one or two plain names.
std::optional<fs::path> contained_regular_file(const fs::path& candidate, const fs::path& canonical_folder)
{
    // Where no link stands on the way, the candidate is its own canonical
    // path: two lstat calls instead of a readlink per component, which a
    // listing or an export of tens of thousands of files pays per file.
    auto parent = candidate.parent_path();
    if (is_plain_file(candidate) && (parent == canonical_folder || is_plain_folder(parent))) return candidate;
    if (!platform::file_status(candidate)) return std::nullopt;
    auto canonical = platform::canonical_path(candidate);
    if (!canonical || !lies_inside(*canonical, canonical_folder)) return std::nullopt;
    if (!is_regular_file_followed(*canonical)) return std::nullopt;
    return std::move(*canonical);
}

// Nothing at the path: no entry, or a path part that is no folder.
bool nothing_there(const platform::SysError& error)
{
    return error.is(ENOENT) || error.is(ENOTDIR);
}

// One candidate of find_stored_file: none when nothing stands there.
Result<std::optional<fs::path>> checked_candidate(const fs::path& candidate, const fs::path& canonical_folder)
{
    auto unreachable = [&](const platform::SysError& error) {
        return platform::fail_os(
            error, fmt::format("{}{}: ", stored_file_unreachable, core::path_to_utf8_lossy(candidate)));
    };
    auto status = platform::link_status(candidate);
    if (!status) {
        if (nothing_there(status.error())) return std::optional<fs::path>();
        return unreachable(status.error());
    }
    if (auto contained = contained_regular_file(candidate, canonical_folder)) return contained;
    // Something stands there that the store does not offer (a link out of the
    // folder, a folder): as the unchecked lookup, not a stored file.
    if (auto followed = platform::file_status(candidate); !followed && !nothing_there(followed.error()))
        return unreachable(followed.error());
    return std::optional<fs::path>();
}

// The file ID of the index row, or none for every kind of failure.
std::optional<std::string> indexed_file_id(
    const fs::path& backup_folder, std::string_view domain, std::string_view relative_path)
{
    auto index = backup_folder / layout::index_file;
    if (!platform::file_status(index)) return std::nullopt;
    auto db = core::open_sqlite_immutable(index);
    if (!db) return std::nullopt;
    auto found = find_file_id(db->get(), domain, relative_path);
    if (!found || !*found) return std::nullopt;
    std::string id = std::move(**found);
    if (!core::is_valid_utf8(id)) return std::nullopt;
    return id;
}

} // namespace

std::optional<fs::path> plain_backup_file_path(const fs::path& backup_folder, std::string_view file_id)
{
    auto folder = platform::canonical_path(backup_folder);
    if (!folder) return std::nullopt;
    return stored_file_in_canonical_folder(*folder, file_id);
}

std::optional<fs::path> stored_file_in_canonical_folder(
    const fs::path& canonical_folder, std::string_view file_id)
{
    if (file_id.size() < 2 || names_other_folder(file_id)
        || !std::all_of(file_id.begin(), file_id.end(), core::is_ascii_hex_digit))
        return std::nullopt;
    std::string id(file_id);
    if (auto hashed = contained_regular_file(canonical_folder / id.substr(0, 2) / id, canonical_folder))
        return hashed;
    return contained_regular_file(canonical_folder / id, canonical_folder);
}

Result<std::optional<fs::path>> find_stored_file(const fs::path& canonical_folder, std::string_view file_id)
{
    if (file_id.size() < 2 || names_other_folder(file_id)
        || !std::all_of(file_id.begin(), file_id.end(), core::is_ascii_hex_digit))
        return std::optional<fs::path>();
    std::string id(file_id);
    auto hashed = checked_candidate(canonical_folder / id.substr(0, 2) / id, canonical_folder);
    if (hashed && *hashed) return hashed;
    auto flat = checked_candidate(canonical_folder / id, canonical_folder);
    if (flat && *flat) return flat;
    // Not found flat: a hashed folder that could not be entered is the answer.
    if (!hashed) return hashed;
    return flat;
}

std::optional<fs::path> locate_backup_file(const fs::path& backup_folder, std::string_view domain,
    std::string_view relative_path, std::string_view default_file_id)
{
    std::string id(default_file_id);
    if (auto indexed = indexed_file_id(backup_folder, domain, relative_path)) id = std::move(*indexed);
    if (names_other_folder(id)) return std::nullopt;
    // The hashed sub-folder is the first two characters: skipped when the ID
    // is shorter or its third byte continues a character begun before it.
    bool whole_prefix = id.size() >= 2 && (id.size() == 2 || !core::is_utf8_continuation(id[2]));
    if (whole_prefix) {
        auto hashed = backup_folder / id.substr(0, 2) / id;
        if (is_regular_file_followed(hashed)) return hashed;
    }
    auto flat = backup_folder / id;
    if (is_regular_file_followed(flat)) return flat;
    return std::nullopt;
}

} // namespace quarnel::backup::format
