/*
 * Reads two sources of a backup folder: its manifest's property list and the rows of its index.
 * The manifest readers take the folder and read the file anew on each call, while the queries run
 * on a connection the caller has already opened and must keep open during the call. The lookups
 * keep absence apart from failure: no matching row is an empty optional, a failed step is an
 * error.
 */
#include "backup/format/manifest_index.h"

#include "backup/layout/backup_layout.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"

#include <fmt/format.h>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

// A Manifest.plist holds the keybag and a few hundred keys; anything this
// large is not one and is not read into memory.
constexpr std::size_t max_manifest_plist_bytes = 64ull << 20;

constexpr std::string_view file_id_sql
    = "SELECT fileID FROM Files WHERE domain = ?1 AND relativePath = ?2 LIMIT 1";
// Ordering by length and then by name makes the choice the same on every run. For the fragment
// "Notes", "AppDomain-Notes" (15 characters) wins over "AppDomainGroup-Notes" (20), and domains of
// equal length are settled by name.
constexpr std::string_view file_id_like_sql
    = "SELECT fileID, domain FROM Files WHERE domain LIKE ?1 AND "
      "relativePath = ?2 ORDER BY LENGTH(domain) ASC, domain ASC LIMIT 1";
constexpr std::string_view file_metadata_sql = "SELECT file FROM Files WHERE fileID = ?1 LIMIT 1";

} // namespace

Result<core::PlistValue> read_manifest_plist(const fs::path& backup_folder)
{
    auto path = backup_folder / layout::manifest_file;
    if (!platform::file_status(path)) return fail("Manifest.plist bulunamadı");
    auto bytes = platform::read_regular(path, max_manifest_plist_bytes);
    if (!bytes) return platform::fail_os(bytes.error(), "Manifest.plist okunamadı: ");
    auto plist = core::parse_property_list(*bytes);
    if (!plist) return fail("Manifest.plist okunamadı: " + plist.error().text());
    if (!plist->as_dict()) return fail("Manifest.plist geçerli bir sözlük değil");
    return std::move(*plist);
}

Result<core::SqliteDb> open_plain_index(const fs::path& backup_folder)
{
    auto stored = backup_folder / layout::index_file;
    // Tested ahead of the open so that a missing index gets this text and not one from SQLite.
    if (!platform::file_status(stored)) return fail("Manifest.db not found in backup directory");
    return core::open_sqlite_immutable(stored);
}

bool manifest_is_encrypted(const fs::path& backup_folder)
{
    auto plist = read_manifest_plist(backup_folder);
    // A manifest that cannot be read gives the same false as a plain backup. Callers that must
    // tell the two apart need read_is_encrypted.
    return plist && core::dict_is_true(*plist, "IsEncrypted");
}

Result<bool> read_is_encrypted(const fs::path& backup_folder)
{
    auto path = backup_folder / layout::manifest_file;
    // Keeps the text of the system failure and adds the code and parameters, so both failures
    // below reach the caller in the same form.
    auto unreadable = [](CommandError error) {
        error.with_code(ErrorCode::StoreUnreadable);
        error.with_param("store", "manifest");
        error.with_param("file", "Manifest.plist");
        return std::unexpected(std::move(error));
    };
    if (auto status = platform::file_status(path); !status) {
        // ENOTDIR means that a part of the path is not a folder, so no manifest can stand there
        // either. Other errors, such as a denied permission, leave the question open and are
        // reported.
        if (status.error().is(ENOENT) || status.error().is(ENOTDIR)) return false;
        return unreadable(platform::os_failure(status.error(), "Manifest.plist okunamadı: "));
    }
    auto bytes = platform::read_regular(path, max_manifest_plist_bytes);
    if (!bytes) return unreadable(platform::os_failure(bytes.error(), "Manifest.plist okunamadı: "));
    // Bytes that are no property list say nothing of encryption, as before:
    // an encrypted backup's index then fails to open as a database.
    auto plist = core::parse_property_list(*bytes);
    // The dictionary test comes before the key lookup, so a list with another root, such as an
    // array, answers false.
    return plist && plist->as_dict() && core::dict_is_true(*plist, "IsEncrypted");
}

Result<std::optional<std::string>> find_file_id(
    sqlite3* index, std::string_view domain, std::string_view relative_path)
{
    auto statement = QZ_TRY(core::Statement::prepare(index, file_id_sql));
    QZ_TRY_VOID(statement.bind_all(domain, relative_path));
    return statement.single_text();
}

Result<std::optional<IndexFileRow>> find_file_row_like(sqlite3* index, std::string_view domain_fragment,
    std::string_view relative_path, const IndexQueryTexts& texts)
{
    auto failure = [](std::string_view prefix, const CommandError& error) {
        return fail(fmt::format("{}{}", prefix, error.text()));
    };
    auto statement = core::Statement::prepare(index, file_id_like_sql);
    if (!statement) return failure(texts.prepare, statement.error());
    // The fragment "Notes" becomes the pattern "%Notes%". An empty fragment becomes "%%", which
    // matches any domain text, so the path alone then decides.
    if (auto bound = statement->bind_all(fmt::format("%{}%", domain_fragment), relative_path); !bound)
        return failure(texts.bind, bound.error());
    auto row = statement->step();
    if (!row) return failure(texts.step, row.error());
    // A step that succeeds without a row means nothing matched, which is an answer and not a
    // failure.
    if (!*row) return std::optional<IndexFileRow>();
    // A column of another type is an error here, unlike in find_file_id, where it reads as no row.
    auto id = statement->text_if_text(0);
    if (!id) return fail(fmt::format("{}the fileID column is not text", texts.column));
    auto domain = statement->text_if_text(1);
    if (!domain) return fail(fmt::format("{}the domain column is not text", texts.column));
    return std::optional<IndexFileRow>(IndexFileRow { std::move(*id), std::move(*domain) });
}

Result<std::optional<std::string>> find_file_id_like(sqlite3* index, std::string_view domain_fragment,
    std::string_view relative_path, const IndexQueryTexts& texts)
{
    // Shares the query and its error texts with the row lookup and drops only the domain, so both
    // pick the same row.
    auto row = QZ_TRY(find_file_row_like(index, domain_fragment, relative_path, texts));
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(std::move(row->file_id));
}

Result<std::optional<std::vector<unsigned char>>> find_file_metadata(sqlite3* index, std::string_view file_id)
{
    auto statement = QZ_TRY(core::Statement::prepare(index, file_metadata_sql));
    QZ_TRY_VOID(statement.bind(1, file_id));
    // The step must run first, because the column can be examined only while the statement stands
    // on a row.
    if (!QZ_TRY(statement.step()) || !statement.is_blob(0))
        return std::optional<std::vector<unsigned char>>();
    auto bytes = statement.blob(0);
    // SQLite's blob memory belongs to the statement, which ends on return, so the bytes are copied
    // into the result. A blob of zero bytes gives an empty vector, which differs from none.
    return std::optional<std::vector<unsigned char>>(std::in_place, bytes.begin(), bytes.end());
}

} // namespace quarnel::backup::format
