#include "backup/raw/prune_raw_backup.h"

#include "backup/deletion/deletion_guard.h"
#include "backup/direct/backup_dir_facts.h"
#include "backup/format/backup_sqlite.h"
#include "backup/format/file_resolution.h"
#include "backup/format/manifest_index.h"
#include "backup/layout/backup_layout.h"
#include "backup/raw/chat_storage_file.h"
#include "backup/raw/raw_backups.h"
#include "core/handles.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/paths.h"
#include "platform/sys_error.h"

#include <fmt/format.h>
#include <mutex>

namespace quarnel::backup::raw {

namespace fs = std::filesystem;

namespace {

// Serialises prunes: choosing an archive folder and filling it must not
// interleave with another prune of a backup of the same name. Taken before
// the direct backup's start lock.
std::mutex s_prune_mutex;

struct Lookup {
    const char* domain_fragment;
    const char* relative_path;
};
constexpr Lookup contacts_lookups[] = {
    { "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb" },
    { "AddressBook", "AddressBook.sqlitedb" },
};
constexpr Lookup sms_lookups[] = {
    { "HomeDomain", "Library/SMS/sms.db" },
    { "SMS", "sms.db" },
};

// The first lookup that finds a file; a failed lookup, or a folder that does
// not open, finds nothing.
std::optional<fs::path> find_first(const fs::path& backup_folder, std::span<const Lookup> lookups,
    const crypto::UnlockedSessionRegistry& sessions)
{
    auto backup = format::OpenedBackup::open(backup_folder, sessions);
    if (!backup) return std::nullopt;
    for (const auto& lookup : lookups) {
        auto found
            = format::find_backup_file_like_domain(*backup, lookup.domain_fragment, lookup.relative_path);
        if (found && *found) return **found;
    }
    return std::nullopt;
}

// The domain and relative path of the database's own row.
Result<std::pair<std::string, std::string>> read_source_row(sqlite3* index, std::string_view file_id)
{
    auto statement
        = QZ_TRY(core::Statement::prepare(index, "SELECT domain, relativePath FROM Files WHERE fileID = ?1"));
    QZ_TRY_VOID(statement.bind(1, file_id));
    if (!QZ_TRY(statement.step())) return fail(std::string("Query returned no rows"));
    auto domain = statement.text_if_text(0);
    auto relative_path = statement.text_if_text(1);
    if (!domain) return fail(std::string("the domain column is not text"));
    if (!relative_path) return fail(std::string("the relativePath column is not text"));
    return std::pair { *domain, *relative_path };
}

// The rows of the database and its "-wal"/"-shm" companions, in the index's order.
Result<std::vector<CompanionRow>> read_companion_rows(
    sqlite3* index, std::string_view name, const std::string& domain, const std::string& relative_path)
{
    auto statement = core::Statement::prepare(
        index, "SELECT fileID, relativePath FROM Files WHERE domain = ?1 AND relativePath IN (?2, ?3, ?4)");
    if (!statement) return fail(fmt::format("{}: sorgu hazırlanamadı: {}", name, statement.error().text()));
    auto bound = statement->bind_all(domain, relative_path, relative_path + "-wal", relative_path + "-shm");
    if (!bound) return fail(fmt::format("{}: sorgu çalıştırılamadı: {}", name, bound.error().text()));
    std::vector<CompanionRow> rows;
    while (true) {
        auto row = statement->step();
        if (!row) {
            // The first step runs the query; later ones fetch rows.
            if (rows.empty())
                return fail(fmt::format("{}: sorgu çalıştırılamadı: {}", name, row.error().text()));
            return fail(fmt::format("{}: satır okunamadı: {}", name, row.error().text()));
        }
        if (!*row) break;
        auto file_id = statement->text_if_text(0);
        auto path = statement->text_if_text(1);
        if (!file_id || !path) return fail(fmt::format("{}: satır okunamadı: a column is not text", name));
        rows.push_back({ *file_id, *path });
    }
    return rows;
}

// Copies one stored file into the archive's store layout; answers the copy's size.
Result<std::uint64_t> copy_into_archive(const fs::path& backup_folder, const fs::path& archive_folder,
    std::string_view name, const CompanionRow& row, const crypto::UnlockedSessionRegistry& sessions)
{
    auto source = format::resolve_backup_file(sessions, backup_folder, row.file_id);
    if (!source) return fail(fmt::format("{}: kaynak dosya '{}' çözümlenemedi.", name, row.file_id));
    auto source_status = platform::file_status(*source);
    if (!source_status)
        return platform::fail_os(source_status.error(), fmt::format("{}: kaynak dosya okunamadı: ", name));
    std::uint64_t expected = source_status->size;
    fs::path folder = row.file_id.size() < 2 ? archive_folder : archive_folder / row.file_id.substr(0, 2);
    if (auto made = platform::make_folders(folder); !made)
        return platform::fail_os(made.error(), fmt::format("{}: koruma klasörü oluşturulamadı: ", name));
    fs::path copy = folder / row.file_id;
    std::error_code error;
    fs::copy_file(*source, copy, fs::copy_options::overwrite_existing, error);
    if (error) return platform::fail_os(error, fmt::format("{}: dosya kopyalanamadı: ", name));
    auto copy_status = platform::file_status(copy);
    if (!copy_status)
        return platform::fail_os(
            copy_status.error(), fmt::format("{}: kopyalanan dosya doğrulanamadı: ", name));
    std::uint64_t copied = copy_status->size;
    if (copied != expected)
        return fail(fmt::format(
            "{}: kopyalanan dosya boyutu eşleşmiyor ({} != {} bayt) — kopyalama yarıda kesilmiş olabilir.",
            name, copied, expected));
    return copied;
}

Result<void> copy_info_plist_and_describe(const fs::path& backup_folder, const fs::path& archive_folder,
    std::string_view source_text, std::vector<PreservedCategory> categories)
{
    std::error_code ignored;
    if (platform::file_status(backup_folder / layout::info_file))
        fs::copy_file(backup_folder / layout::info_file, archive_folder / layout::info_file,
            fs::copy_options::overwrite_existing, ignored);
    ExtractedArchiveManifest manifest {
        .format_version = 1,
        .created_at = format_created_at(std::chrono::system_clock::now()),
        .source_backup_path = core::utf8_lossy(source_text),
        .categories = std::move(categories),
    };
    return write_archive_manifest(archive_folder, manifest);
}

std::string joined_names(const std::vector<PreservedCategory>& categories)
{
    std::string names;
    for (const auto& category : categories) {
        if (!names.empty()) names += ", ";
        names += category.name;
    }
    return names;
}

} // namespace

Result<void> verify_sqlite_copy(sqlite3* db)
{
    auto statement = QZ_TRY(core::Statement::prepare(db, "PRAGMA schema_version"));
    if (!QZ_TRY(statement.step())) return fail(std::string("Query returned no rows"));
    return {};
}

Result<void> write_preservation_manifest_db(
    const fs::path& archive_folder, std::string_view domain, const std::vector<CompanionRow>& rows)
{
    auto db = core::open_sqlite_for_writing(archive_folder / layout::index_file);
    if (!db) return fail("Koruma Manifest.db açılamadı: " + db.error().text());
    auto schema = core::execute_sql(db->get(),
        "CREATE TABLE IF NOT EXISTS Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT);");
    if (!schema) return fail("Koruma Manifest.db şeması oluşturulamadı: " + schema.error().text());
    for (const auto& row : rows) {
        auto written = [&]() -> Result<void> {
            auto statement = QZ_TRY(core::Statement::prepare(db->get(),
                "INSERT OR REPLACE INTO Files (fileID, domain, relativePath) VALUES (?1, ?2, ?3)"));
            QZ_TRY_VOID(statement.bind_all(row.file_id, domain, row.relative_path));
            QZ_TRY(statement.step());
            return {};
        }();
        if (!written) return fail("Koruma Manifest.db satırı yazılamadı: " + written.error().text());
    }
    return {};
}

Result<fs::path> find_sms_db(const fs::path& backup_folder, const crypto::UnlockedSessionRegistry& sessions)
{
    if (auto path = find_first(backup_folder, sms_lookups, sessions)) return *path;
    return fail(std::string("Mesajlar veritabanı (sms.db) bulunamadı."));
}

Result<PreservedCategory> preserve_backup_file(const fs::path& backup_folder, const fs::path& archive_folder,
    std::string_view name, const fs::path& store_file, const crypto::UnlockedSessionRegistry& sessions)
{
    std::string file_id = store_file.filename().native();
    if (file_id.empty() || !core::is_valid_utf8(file_id))
        return fail(fmt::format("{}: kaynak dosya kimliği okunamadı.", name));

    // The backup's own index: an encrypted backup's is no database, so it is never pruned.
    auto index = format::open_plain_index(backup_folder);
    if (!index) return fail(fmt::format("{}: Manifest.db açılamadı: {}", name, index.error().text()));
    auto source_row = read_source_row(index->get(), file_id);
    if (!source_row)
        return fail(fmt::format(
            "{}: kaynak kayıt Manifest.db içinde bulunamadı: {}", name, source_row.error().text()));
    auto [domain, relative_path] = std::move(*source_row);
    auto rows = QZ_TRY(read_companion_rows(index->get(), name, domain, relative_path));
    index->reset();
    if (rows.empty()) rows.push_back({ file_id, relative_path });

    std::uint64_t total = 0;
    for (const auto& row : rows)
        total += QZ_TRY(copy_into_archive(backup_folder, archive_folder, name, row, sessions));

    // The archive has the plain store layout, so the same resolution finds the copy.
    auto copy = format::resolve_backup_file(sessions, archive_folder, file_id);
    if (!copy) return fail(fmt::format("{}: kopyalanan dosya yeniden bulunamadı.", name));
    auto opened = core::open_sqlite_immutable(*copy);
    auto verified = opened ? verify_sqlite_copy(opened->get()) : Result<void>(fail(opened.error()));
    if (!verified)
        return fail(fmt::format(
            "{}: kopyalanan veritabanı doğrulanamadı (açılamadı): {}", name, verified.error().text()));
    opened->reset();

    QZ_TRY_VOID(write_preservation_manifest_db(archive_folder, domain, rows));
    return PreservedCategory {
        .name = std::string(name),
        .domain = domain,
        .relative_path = relative_path,
        .file_id = file_id,
        .byte_size = total,
    };
}

Result<std::string> prune_raw_backup(const crypto::UnlockedSessionRegistry& sessions,
    direct::DirectBackupState& backups, std::string_view backup_path)
{
    fs::path path = QZ_TRY(deletion::deletion_path(backup_path));
    if (!platform::file_status(path)) return fail(std::string("Belirtilen yedek klasörü bulunamadı."));
    if (!direct::looks_like_backup_dir(path))
        return fail(std::string(
            "Güvenlik Uyarısı: Bu klasör tamamlanmış bir iOS yedek klasörü gibi görünmüyor (Info.plist ve "
            "Manifest.db birlikte bulunamadı). Silme iptal edildi."));
    if (!platform::app_support_dir()) return fail(std::string("Ev dizini bulunamadı."));

    // Only what the raw-backup cleanup may delete is pruned, and every refusal
    // comes before anything is written.
    auto roots = known_backup_roots();
    QZ_TRY(resolve_folder_inside_roots(path, roots));
    constexpr const char* removal_failed
        = "Ham yedek silinirken bir hata oluştu (koruma altına alınan kopyalar etkilenmedi): ";
    auto answers = raw_backup_answers(removal_failed);
    auto position = raw_backup_position_check(std::move(roots));
    auto target = QZ_TRY(deletion::check_backup_folder_deletion(path, answers, position, backups));
    const fs::path& folder = target.path;
    // A backup that does not open has no database; the index is let go
    // before anything is copied or removed.
    auto chat_storage = [&]() -> Result<fs::path> {
        auto backup = format::OpenedBackup::open(folder, sessions);
        if (!backup)
            return fail_as(ErrorCode::StoreMissing,
                std::string(chat_storage_missing_text(WhatsAppAccountType::Any)),
                { { "store", "whatsapp" }, { "file", std::string(chat_storage_file_name) } });
        return locate_whatsapp_chat_storage_file(*backup, WhatsAppAccountType::Any);
    }();
    if (!chat_storage)
        return fail(std::string("Bu yedekte WhatsApp sohbet veritabanı bulunamadı. Korunacak bir şey "
                                "olmadığı için ham yedek SİLİNMEDİ."));

    std::lock_guard prune_lock(s_prune_mutex);
    auto archive = QZ_TRY(choose_archive_folder(archive_name_of(folder), backup_path));
    // An archive folder this prune makes is taken back when the prune fails
    // before the raw backup goes; one that was there already stays.
    std::optional<deletion::FreshFolder> fresh;
    if (auto seen = platform::link_status(archive);
        !seen && (seen.error().is(ENOENT) || seen.error().is(ENOTDIR))) {
        auto made = deletion::FreshFolder::create(archive);
        if (!made) return fail("Koruma klasörü oluşturulamadı: " + made.error().text());
        fresh = std::move(*made);
    } else if (auto folders = platform::make_folders(archive); !folders) {
        return platform::fail_os(folders.error(), "Koruma klasörü oluşturulamadı: ");
    }
    auto take_back = [&] {
        if (fresh) fresh->discard();
    };

    auto archived = [&]() -> Result<std::string> {
        std::vector<PreservedCategory> categories;
        categories.push_back(
            QZ_TRY(preserve_backup_file(folder, archive, "whatsapp", *chat_storage, sessions)));
        if (auto contacts = find_first(folder, contacts_lookups, sessions))
            categories.push_back(
                QZ_TRY(preserve_backup_file(folder, archive, "contacts", *contacts, sessions)));
        if (auto sms = find_sms_db(folder, sessions))
            categories.push_back(QZ_TRY(preserve_backup_file(folder, archive, "sms", *sms, sessions)));
        std::string names = joined_names(categories);
        QZ_TRY_VOID(copy_info_plist_and_describe(folder, archive, backup_path, std::move(categories)));
        return names;
    }();
    if (!archived) {
        take_back();
        return fail(archived.error());
    }
    // A removal that fails half-way keeps the archive: it then holds what is
    // left of the backup's data.
    QZ_TRY_VOID(deletion::remove_backup_folder(target, answers, position, backups, take_back));
    return fmt::format("Ham yedek başarıyla temizlendi. Korunan kategoriler: {}.", *archived);
}

} // namespace quarnel::backup::raw
