/*
 * Describes a set of backups as JSON, has the generator make them, and lets suites look them up by
 * folder name. tree_spec() assembles the description from small helpers that lay overrides over
 * defaults, generated_backups() hands it to the generator, and generated() finds one result.
 * session_folders() stands apart and only lists a directory.
 */
#include "generated_backups.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace backup_crypto_test {

namespace fs = std::filesystem;
namespace qt = quarnel::testing;

namespace {

// Keys in `extra` replace equal ones here. It must be an object, even if empty, since update()
// throws on null.
nlohmann::json file(const char* domain, const char* path, nlohmann::json extra = nlohmann::json::object())
{
    nlohmann::json f = { { "domain", domain }, { "path", path } };
    f.update(extra);
    return f;
}

// The password is "pw" unless the caller names another: an empty object gives just that password,
// while {"password": ""} replaces it with an empty one.
nlohmann::json encrypted_with(nlohmann::json encryption)
{
    nlohmann::json e = { { "password", "pw" } };
    e.update(encryption);
    return e;
}

// One backup per situation an unlock or a read must handle. Iteration counts
// are the generator's default (1 and 1) unless a backup says otherwise.
nlohmann::json tree_spec()
{
    // Every backup below gets these same files except "edge", which names a preset instead. The
    // first file is the ordinary case; the later ones vary size, protection class, key, database
    // row or metadata.
    nlohmann::json few_files = nlohmann::json::array({
        file("HomeDomain", "Library/a.txt", { { "content", "alpha" } }),
        file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", { { "size", 70000 } }),
        file("HomeDomain", "Library/class4.txt", { { "content", "four" }, { "protectionClass", 4 } }),
        file("HomeDomain", "Library/nokey.txt",
            { { "content", "plain text stored as is" }, { "key", "missing" } }),
        file("HomeDomain", "Library/shortkey.txt", { { "content", "short key" }, { "key", "short" } }),
        file("HomeDomain", "Library/noindex.txt", { { "content", "no row" }, { "row", false } }),
        file("HomeDomain", "Library/noarchivekey.txt",
            { { "content", "no key in the archive" }, { "metadata", "none_blob" } }),
    });
    // A null `encryption` leaves the key out of the description altogether, as "plain" needs,
    // whereas an empty object asks for encryption with the default password. `extra` is merged
    // last and at the top level, so it can also replace "files".
    auto backup = [&](const char* folder, nlohmann::json encryption,
                      nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json b = { { "folder", folder }, { "files", few_files } };
        if (!encryption.is_null()) b["encryption"] = encrypted_with(encryption);
        b.update(extra);
        return b;
    };
    using nlohmann::json;
    // Most entries change one thing against "pw", so a differing result points to that change. The
    // level of a setting matters: "no-db" omits a file of the backup, while "no-keybag" omits a
    // key inside the manifest. "says-plain" still passes encryption settings, so its manifest
    // contradicts them. In these braces a list of pairs that start with a string becomes an
    // object, and { 1, 2 } becomes an array.
    return { { "seed", 8 },
        { "backups",
            json::array({
                backup("pw", json::object()),
                { { "folder", "edge" }, { "preset", "encrypted-edge" } },
                backup("plain", nullptr),
                backup("sha1-only", { { "derivation", "sha1" }, { "iter", 3 } }),
                backup("sha256-only", { { "derivation", "sha256" }, { "dpic", 3 } }),
                backup("bare-key", { { "manifestKey", "bare" }, { "manifestKeyClass", 3 } }),
                backup("corrupt-key", { { "manifestKey", "corrupt" } }),
                backup("short-key", { { "manifestKey", "short" } }),
                backup("unknown-class-key", { { "manifestKey", "unknown_class" } }),
                backup("missing-key", { { "manifestKey", "missing" } }),
                backup("not-sqlite", { { "manifestDb", "not_sqlite" } }),
                backup("db-bad-length", { { "manifestDb", "bad_length" } }),
                backup("db-bad-padding", { { "manifestDb", "bad_padding" } }),
                backup("no-db", json::object(), { { "omit", { "Manifest.db" } } }),
                backup("no-plist", json::object(), { { "omit", { "Manifest.plist" } } }),
                backup("garbage-plist", json::object(), { { "manifest", { { "raw", "garbage" } } } }),
                backup("array-plist", json::object(), { { "manifest", { { "replace", { 1, 2 } } } } }),
                backup("says-plain", json::object(), { { "manifest", { { "isEncrypted", false } } } }),
                backup("no-keybag", json::object(), { { "manifest", { { "omit", { "BackupKeyBag" } } } } }),
                backup("keybag-is-text", json::object(),
                    { { "manifest", { { "values", { { "BackupKeyBag", "text" } } } } } }),
                backup("empty-password", { { "password", "" } }),
                backup("distinctive", { { "password", "Kq7-distinctive-passphrase" } }),
            }) } };
}

} // namespace

const qt::GeneratedBackups& generated_backups()
{
    // tree_spec is passed as a function, not called here, so generated_once() decides when the
    // description is built.
    return qt::generated_once("backup_crypto-generated", tree_spec);
}

const qt::GeneratedBackup& generated(const std::string& folder)
{
    const auto* backup = generated_backups().find(folder);
    if (!backup) throw std::runtime_error("no generated backup " + folder);
    return *backup;
}

// A root that is missing or can't be opened gives an empty list, because the error code keeps the
// iterator's constructor from throwing. Names come in directory order, so sort them before
// comparing several.
std::vector<std::string> session_folders(const fs::path& root)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("kqz_decrypted_pid_")) names.push_back(name);
    }
    return names;
}

} // namespace backup_crypto_test
