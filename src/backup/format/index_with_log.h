// A backup's index read as it stands, its log included: the rows that SQLite
// committed into a "Manifest.db-wal" beside the index are part of it, so
// every report over one backup (the audit, the comparison) must count them
// alike. Without a log the index is opened in place, read-only and immutable;
// with one, the index and its log are copied from descriptors the caller has
// already checked (opened without following a link) into a private folder of
// the system's temporary folder, and the copy is opened read-only by its path
// so that SQLite applies the log. The backup itself is never written. Blocks
// on the file system; any thread.
#pragma once

#include "core/handles.h"
#include "core/result.h"

#include <filesystem>
#include <optional>

namespace quarnel::backup::format {

// The private folder of an index copy; removed with everything in it when it
// goes. Move-only.
class IndexCopyFolder {
public:
    static Result<IndexCopyFolder> make();
    IndexCopyFolder(IndexCopyFolder&& other) noexcept;
    IndexCopyFolder& operator=(IndexCopyFolder&&) = delete;
    ~IndexCopyFolder();

    const std::filesystem::path& folder() const { return *m_folder; }

    // Copies the open file `source` into the folder under `name`. Fails with
    // "read {name}: {OS text}" or the text of the write.
    Result<void> add(int source, std::string_view name) const;

private:
    explicit IndexCopyFolder(std::filesystem::path folder)
        : m_folder(std::move(folder))
    {
    }
    std::optional<std::filesystem::path> m_folder;
};

struct IndexWithLog {
    std::optional<IndexCopyFolder> copy;
    core::SqliteDb db; // closed before the copy goes
    std::filesystem::path path; // what `db` opened: the index, or its copy
};

// Another connection to the same index (for a reader on another thread),
// opened as `opened.db` was; it must be closed before `opened` goes.
Result<core::SqliteDb> open_index_again(const IndexWithLog& opened);

// `index_path` opened in place when `wal` is not open; otherwise the copy of
// `index` and `wal` (open descriptors of the index and its log). Fails with
// the text of core::open_sqlite_immutable, of the copy, or SQLite's text.
Result<IndexWithLog> open_index_with_log(
    const std::filesystem::path& index_path, const core::UniqueFd& index, const core::UniqueFd& wal);

} // namespace quarnel::backup::format
