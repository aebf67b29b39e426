#pragma once

// Test harness around the backup generator (tests/fixtures/backupgen/).
//
// A GoogleTest suite describes the backups it needs as JSON (the format is in
// tests/fixtures/backupgen/README.md), calls generate_backups() with a fresh
// folder, and receives the paths of the generated backup folders together
// with the facts the generator recorded in expected.json: each file's ID,
// domain, relative path, plaintext size and SHA-256, where it is stored, and
// what a correct reader yields for it; each app database's row counts with
// and without its WAL. The generator is a separate Python program written
// from the device format, so a misunderstanding shared by the reader under
// test and the code that makes its fixtures shows up as a failure.
//
// Only the C++ standard library, POSIX and nlohmann-json are used here, so
// the harness does not depend on the code it helps to test.
//
// Threads: every function may be called from any thread; generate_backups()
// blocks the caller until the generator exits or its deadline passes.

#include "build_paths.h"
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarnel::testing {

// What a correct reader of the backup yields for a file.
enum class FileExpectation {
    Plaintext, // the plaintext: `size` bytes with SHA-256 `sha256`
    Stored, // the stored bytes unchanged (`stored_sha256`), as for a file without a key
    None, // nothing: the file exists but cannot be read (bad key, bad ciphertext, ...)
    Absent, // no stored file at all (directories, links, rows whose file is missing)
};

struct GeneratedFile {
    std::string file_id;
    std::string domain;
    std::string relative_path;
    int flags = 0; // 1 file, 2 directory, 4 symbolic link
    std::uint32_t protection_class = 0;
    bool in_index = true; // false: stored file without a Files row
    std::uint64_t size = 0; // plaintext size, as the metadata records it
    std::string sha256; // lower-case hex of the plaintext; empty for directories and links
    bool stored = false;
    std::filesystem::path stored_path; // absolute; empty when not stored
    std::uint64_t stored_size = 0;
    std::string stored_sha256; // of the bytes on disk (ciphertext in an encrypted backup)
    FileExpectation expect = FileExpectation::Absent;
    std::string app; // "whatsapp-standard", "sms", ... for app databases and their companions
};

struct GeneratedTable {
    std::int64_t rows = 0; // rows in the main database file alone
    std::int64_t rows_with_wal = 0; // rows once the "-wal" companion is applied
};

struct GeneratedDatabase {
    std::string app; // "whatsapp-standard", "whatsapp-business", "sms", "addressbook" or empty
    std::string domain;
    std::string relative_path;
    std::string file_id;
    std::string journal; // "wal" or "delete"
    std::map<std::string, GeneratedTable> tables;
    std::map<std::string, std::string> companion_ids; // "-wal" / "-shm" -> file ID
    std::map<std::string, bool> companion_stored; // false: indexed, but no stored file
};

struct GeneratedBackup {
    std::string folder; // relative to the output folder
    std::filesystem::path path; // absolute
    std::string udid;
    std::string device_name;
    std::string product_type;
    std::string product_version;
    std::string serial_number;
    std::optional<std::string> phone_number;
    std::optional<std::string> last_backup_date; // RFC 3339, "+00:00"
    std::optional<std::string> snapshot_state;
    bool encrypted = false;
    std::string password; // empty for a plain backup
    std::string layout; // "hashed" or "flat"
    std::uint64_t index_row_count = 0;
    std::vector<GeneratedFile> files; // rows of the many-file generator are not listed
    std::vector<GeneratedDatabase> databases;
    nlohmann::json facts; // the backup's whole record in expected.json

    // The file with that domain and relative path, or null.
    [[nodiscard]] const GeneratedFile* find_file(
        std::string_view domain, std::string_view relative_path) const;
    // The first database of that app ("sms", "whatsapp-standard", ...), or null.
    [[nodiscard]] const GeneratedDatabase* find_database(std::string_view app) const;
};

struct GeneratedBackups {
    std::filesystem::path root; // the output folder
    std::filesystem::path expected_path; // root / "expected.json"
    std::vector<GeneratedBackup> backups;
    nlohmann::json expected; // expected.json as a whole

    // The backup generated into that folder (relative to root), or null.
    [[nodiscard]] const GeneratedBackup* find(std::string_view folder) const;
};

// The build's cache of generated trees, shared by every test program.
[[nodiscard]] std::filesystem::path default_generator_cache();

struct GeneratorOptions {
    // The generator is killed and the call fails when it runs longer.
    std::chrono::milliseconds deadline { std::chrono::minutes(2) };
    std::filesystem::path python { "/usr/bin/python3" };
    // Empty: default_generator_script().
    std::filesystem::path script;
    // Non-empty: every file's plaintext is also written to
    // plaintext_dir / <backup folder> / <file ID>.
    std::filesystem::path plaintext_dir;
    // Where the generator keeps the trees it made, to copy them when another
    // test program asks for the same again (the generator makes anew what
    // needs plaintext_dir). Empty: every call generates anew.
    std::filesystem::path cache_dir { default_generator_cache() };
};

// The generator in this build's source tree.
[[nodiscard]] std::filesystem::path default_generator_script();

// Runs the generator on `desc` (a backup description, a tree of backups, or
// {"preset": NAME}) into `out_dir`, which it creates; the caller owns and
// removes the folder. Fails with a text naming the cause: the generator's
// exit status and standard error, its deadline, or an unreadable
// expected.json.
[[nodiscard]] std::expected<GeneratedBackups, std::string> generate_backups(
    const nlohmann::json& desc, const std::filesystem::path& out_dir, const GeneratorOptions& options = {});

// generate_backups() of {"preset": name}.
[[nodiscard]] std::expected<GeneratedBackups, std::string> generate_preset(
    std::string_view name, const std::filesystem::path& out_dir, const GeneratorOptions& options = {});

// generate_backups() of the description in a JSON file (a suite's own
// backups.json); fails when the file cannot be read or does not parse.
[[nodiscard]] std::expected<GeneratedBackups, std::string> generate_backups_from_file(
    const std::filesystem::path& description, const std::filesystem::path& out_dir,
    const GeneratorOptions& options = {});

// generate_backups() once per test program: at the first call with `stem`,
// of describe(), into a folder <build>/<stem>-XXXXXX (the tests point TMPDIR
// at trees that go with each test) that is removed when the program exits;
// every call with `stem` answers the same trees, or throws the same failure.
// Calls wait while another generates.
[[nodiscard]] const GeneratedBackups& generated_once(
    const std::string& stem, const std::function<nlohmann::json()>& describe);

// The IDs of the backup's files of exactly `size` bytes, in its order.
[[nodiscard]] std::vector<std::string> file_ids_of_size(const GeneratedBackup& backup, std::uint64_t size);

// Parses an expected.json the generator wrote earlier.
[[nodiscard]] std::expected<GeneratedBackups, std::string> read_expected(
    const std::filesystem::path& expected_json);

// SHA-256 as lower-case hex, to compare a reader's output with `sha256`.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);
[[nodiscard]] std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);

} // namespace quarnel::testing
