// A backup index with a row that lies only in its log, for the suites that
// read an index as it stands (the audit, the comparison).
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace quarnel::testing {

// Adds one file row ("Library/only-in-log" of HomeDomain, file ID
// 00...ff, no stored file) to the index of `folder`, written only into a
// "-wal" log beside it, as SQLite leaves it while a connection is open;
// `work` is a scratch folder of the test's own.
inline void add_row_in_log(const std::filesystem::path& folder, const std::filesystem::path& work)
{
    namespace fs = std::filesystem;
    fs::create_directories(work);
    fs::copy_file(folder / "Manifest.db", work / "Manifest.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((work / "Manifest.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
            "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO Files VALUES "
            "('00000000000000000000000000000000000000ff', 'HomeDomain', 'Library/only-in-log', 1, NULL);",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    fs::copy_file(work / "Manifest.db", folder / "Manifest.db", fs::copy_options::overwrite_existing);
    fs::copy_file(work / "Manifest.db-wal", folder / "Manifest.db-wal");
    sqlite3_close(db);
}

} // namespace quarnel::testing
