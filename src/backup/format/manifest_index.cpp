#include "backup/format/manifest_index.h"

#include "core/plist.h"
#include "core/utf8.h"
#include "platform/files.h"

#include <cerrno>
#include <fmt/format.h>
#include <plist/plist.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

// A Manifest.plist holds the keybag and a few hundred keys; anything this
// large is not one and is not read into memory.
constexpr std::size_t max_manifest_plist_bytes = 64ull << 20;

bool is_dictionary(const core::Plist& plist)
{
    return plist && plist_get_node_type(plist.get()) == PLIST_DICT;
}

bool holds_nul(const fs::path& path)
{
    return path.native().find('\0') != std::string::npos;
}

} // namespace

Result<core::Plist> read_manifest_plist(const fs::path& backup_folder)
{
    auto path = backup_folder / "Manifest.plist";
    struct stat info { };
    if (holds_nul(path) || ::stat(path.c_str(), &info) != 0) return fail("Manifest.plist bulunamadı");
    auto bytes = platform::read_regular_file(path, max_manifest_plist_bytes);
    if (!bytes) return fail("Manifest.plist okunamadı: " + bytes.error().text());
    auto plist = core::parse_property_list(
        std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
    if (!plist) return fail("Manifest.plist okunamadı: " + plist.error().text());
    if (!is_dictionary(*plist)) return fail("Manifest.plist geçerli bir sözlük değil");
    return std::move(*plist);
}

bool manifest_is_encrypted(const fs::path& backup_folder)
{
    auto plist = read_manifest_plist(backup_folder);
    if (!plist) return false;
    plist_t value = plist_dict_get_item(plist->get(), "IsEncrypted");
    if (!value || plist_get_node_type(value) != PLIST_BOOLEAN) return false;
    std::uint8_t flag = 0;
    plist_get_bool_val(value, &flag);
    return flag != 0;
}

std::string immutable_sqlite_uri(const fs::path& path)
{
    // Everything but unreserved characters and "/" is escaped: SQLite decodes
    // %HH back to the byte, so the URI names exactly the file of the path.
    // An absolute path gets an empty authority ("file://" + "/..."), so a path
    // beginning with "//" is not read as a host name.
    const std::string& bytes = path.native();
    std::string uri = path.is_absolute() ? "file://" : "file:";
    for (unsigned char c : bytes) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain)
            uri.push_back(static_cast<char>(c));
        else
            uri += fmt::format("%{:02X}", c);
    }
    uri += "?mode=ro&immutable=1";
    return uri;
}

Result<core::SqliteDb> open_sqlite_immutable(const fs::path& path)
{
    std::string shown = core::path_to_utf8_lossy(path);
    struct stat info { };
    if (holds_nul(path) || ::stat(path.c_str(), &info) != 0)
        return fail(fmt::format("SQLite veri tabanı dosyası bulunamadı: {}", shown));
    // SQLite opens without O_NONBLOCK: a FIFO would hold the thread until
    // something writes into it.
    if (!S_ISREG(info.st_mode))
        return fail(fmt::format(
            "SQLite veri tabanı salt-okunur (immutable) açılamadı {}: not a regular file", shown));
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(
        immutable_sqlite_uri(path).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    core::SqliteDb db(raw);
    if (rc != SQLITE_OK) {
        const char* reason = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
        return fail(
            fmt::format("SQLite veri tabanı salt-okunur (immutable) açılamadı {}: {}", shown, reason));
    }
    return db;
}

} // namespace quarnel::backup::format
