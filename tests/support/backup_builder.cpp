/*
 * Writes a made-up device backup to disk from a FakeBackup description: up to three property lists
 * and a manifest database, each of which can be left out. write_backup decides which files appear,
 * and the helpers build each one and hand the finished property lists to write_text. A failure to
 * serialise, write or run SQL is thrown as a runtime_error, so a test does not go on with half a
 * backup.
 */
#include "backup_builder.h"

#include "core/handles.h"

#include <chrono>
#include <fstream>
#include <plist/plist.h>
#include <sqlite3.h>
#include <stdexcept>

using namespace quarnel::core;

namespace quarnel::backup_test {

namespace fs = std::filesystem;

namespace {

// 1 January 2001 UTC in microseconds since 1970; dates in property lists count from there.
constexpr std::int64_t apple_epoch_microseconds = 978'307'200'000'000;

// No value means no key, which is how a test gets a backup that lacks a field. The dictionary
// takes over the new node, so it is not freed here.
void set_string(plist_t dict, const char* key, const std::optional<std::string>& value)
{
    if (value) plist_dict_set_item(dict, key, plist_new_string(value->c_str()));
}

void set_date(plist_t dict, const char* key, const std::optional<std::int64_t>& microseconds_since_1970)
{
    if (!microseconds_since_1970) return;
    // One and a half seconds into 2001 is 978'307'201'500'000; less the epoch that leaves
    // 1'500'000, stored as 1 second and 500'000 microseconds. Before 2001 neither part is
    // positive, as division truncates towards zero.
    std::int64_t since_2001 = *microseconds_since_1970 - apple_epoch_microseconds;
    auto seconds = static_cast<std::int32_t>(since_2001 / 1'000'000);
    auto micro = static_cast<std::int32_t>(since_2001 % 1'000'000);
    plist_dict_set_item(dict, key, plist_new_date(seconds, micro));
}

void write_plist(const fs::path& file, plist_t root, PlistFormat format)
{
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (format == PlistFormat::Xml)
        plist_to_xml(root, &bytes, &length);
    else
        plist_to_bin(root, &bytes, &length);
    if (!bytes) throw std::runtime_error("plist serialisation failed");
    // Copied first so that the library's buffer can be released, by the call that matches its
    // format, before write_text has a chance to throw. `root` stays with the caller.
    std::string text(bytes, length);
    if (format == PlistFormat::Xml)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    write_text(file, text);
}

void exec(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message belongs to SQLite, so its text is copied and the original freed before the
        // throw.
        std::string text = message ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error("sqlite: " + text + " in " + sql);
    }
}

void write_manifest_db(const fs::path& file, const FakeBackup& backup)
{
    // A database left from an earlier call would make CREATE TABLE fail; removing a file that is
    // not there is no error.
    fs::remove(file);
    sqlite3* raw = nullptr;
    int status = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes the handle before the status is looked at, because SQLite usually returns one even
    // when opening fails, and it still has to be closed.
    SqliteDb db(raw);
    if (status != SQLITE_OK) throw std::runtime_error("cannot create " + file.string());
    // The column list comes from the test. It must hold the four columns named in the insert
    // below, unless there are no files to insert.
    exec(db.get(), "CREATE TABLE Files (" + backup.files_columns + ")");
    int n = 0;
    for (const auto& [domain, relative_path] : backup.files) {
        sqlite3_stmt* raw_statement = nullptr;
        sqlite3_prepare_v2(db.get(),
            "INSERT INTO Files (fileID, domain, relativePath, flags) VALUES (?1, ?2, ?3, 1)", -1,
            &raw_statement, nullptr);
        SqliteStmt statement(raw_statement);
        if (!statement) throw std::runtime_error("cannot prepare insert");
        // File IDs are just "1", "2" and so on, in the order of `backup.files`.
        std::string id = std::to_string(++n);
        sqlite3_bind_text(statement.get(), 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement.get(), 2, domain.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement.get(), 3, relative_path.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement.get()) != SQLITE_DONE) throw std::runtime_error("insert failed");
    }
}

} // namespace

// Gives the scale that set_date expects: 2001-01-01 00:00:01 becomes 978'307'201'000'000. The time
// parts are simply added, so hour 24 lands on the next day.
std::int64_t utc_microseconds(
    int year, unsigned month, unsigned day, int hour, int minute, int second, int microsecond)
{
    using namespace std::chrono;
    sys_days date
        = year_month_day { std::chrono::year(year), std::chrono::month(month), std::chrono::day(day) };
    auto instant = date + hours(hour) + minutes(minute) + seconds(second) + microseconds(microsecond);
    return duration_cast<microseconds>(instant.time_since_epoch()).count();
}

void write_text(const fs::path& file, const std::string& text)
{
    // A bare file name has no parent and needs no folder made.
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write_string_plist(
    const fs::path& file, const std::vector<std::pair<std::string, std::string>>& values, PlistFormat format)
{
    Plist root(plist_new_dict());
    // A key given twice keeps its last value.
    for (const auto& [key, value] : values)
        plist_dict_set_item(root.get(), key.c_str(), plist_new_string(value.c_str()));
    write_plist(file, root.get(), format);
}

// A file that is switched off is not written, but one already in the folder is not removed either,
// so a test for an absent file needs a fresh folder.
void write_backup(const fs::path& folder, const FakeBackup& backup)
{
    fs::create_directories(folder);
    if (backup.info) {
        Plist info(plist_new_dict());
        set_string(info.get(), "Device Name", backup.device_name);
        set_string(info.get(), "Display Name", backup.device_name);
        set_string(info.get(), "Product Type", backup.product_type);
        set_string(info.get(), "Product Version", backup.product_version);
        set_string(info.get(), "Serial Number", backup.serial_number);
        set_string(info.get(), "Target Identifier", backup.target_identifier);
        set_string(info.get(), "Unique Identifier", backup.unique_identifier);
        set_string(info.get(), "Phone Number", backup.phone_number);
        set_date(info.get(), "Last Backup Date", backup.last_backup_date);
        write_plist(folder / "Info.plist", info.get(), backup.format);
    }
    if (backup.manifest_plist) {
        Plist manifest(plist_new_dict());
        plist_dict_set_item(manifest.get(), "IsEncrypted", plist_new_bool(backup.encrypted));
        plist_dict_set_item(manifest.get(), "Version", plist_new_string("10.0"));
        write_plist(folder / "Manifest.plist", manifest.get(), backup.format);
    }
    if (backup.manifest_db) {
        // An encrypted backup gets 4096 equal bytes without the SQLite header, so the file cannot
        // be read as a database, and `backup.files` is not used.
        if (backup.encrypted)
            write_text(folder / "Manifest.db", std::string(4096, '\x5a'));
        else
            write_manifest_db(folder / "Manifest.db", backup);
    }
    if (backup.status) {
        Plist status(plist_new_dict());
        set_string(status.get(), "SnapshotState", backup.snapshot_state);
        set_string(status.get(), "BackupState", std::string("new"));
        set_date(status.get(), "Date", backup.status_date);
        write_plist(folder / "Status.plist", status.get(), backup.format);
    }
}

} // namespace quarnel::backup_test
