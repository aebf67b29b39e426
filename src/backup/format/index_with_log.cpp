/*
 * Opens a backup's index, in place when there is no log and otherwise through a copy of both
 * files. The copy's folder belongs to the returned object, whose connection is declared after it
 * and so is destroyed first. Further connections take the same mode, chosen by whether a copy
 * exists.
 */
#include "backup/format/index_with_log.h"

#include "backup/layout/backup_layout.h"
#include "core/sqlite.h"
#include "platform/files/descriptors.h"
#include "platform/files/paths.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/sys_error.h"

#include <atomic>
#include <fmt/format.h>
#include <vector>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view index_name = layout::index_file;
constexpr std::string_view wal_name = layout::index_wal_file;
constexpr std::size_t copy_chunk_bytes = 131072;

// Together with the process ID, keeps the names of index copies unique.
std::atomic<std::uint64_t> s_copy_counter { 0 };

} // namespace

Result<IndexCopyFolder> IndexCopyFolder::make()
{
    // fetch_add returns the count before adding, so process 4711 makes "quarnel-index-4711-0",
    // then "quarnel-index-4711-1", and two threads never get the same number.
    auto folder = platform::temp_dir()
        / fmt::format("quarnel-index-{}-{}", platform::process_id(), s_copy_counter.fetch_add(1));
    auto made = platform::PrivateDir::make(folder);
    if (!made) return fail(made.error().text());
    return IndexCopyFolder(made->path());
}

// A moved-from optional would still hold a path; the exchange empties the source, so that only one
// of the two destructors removes the folder.
IndexCopyFolder::IndexCopyFolder(IndexCopyFolder&& other) noexcept
    : m_folder(std::exchange(other.m_folder, std::nullopt))
{
}

IndexCopyFolder::~IndexCopyFolder()
{
    // A destructor has no caller to report to, so a failed removal is dropped and what is left of
    // the folder stays.
    std::error_code ignored;
    if (m_folder) fs::remove_all(*m_folder, ignored);
}

Result<void> IndexCopyFolder::add(int source, std::string_view name) const
{
    auto target = platform::AtomicFile::create(*m_folder / name, 0600, platform::AtomicFile::Flush::No);
    if (!target) return fail(target.error().text());
    std::vector<std::byte> buffer(copy_chunk_bytes);
    for (;;) {
        auto got = platform::read_some(source, buffer);
        if (!got) return platform::fail_os(got.error(), fmt::format("read {}: ", name));
        if (*got == 0) break;
        // Only the bytes just read are written, as a read may fill less than the buffer. With full
        // reads, 300,000 bytes arrive as 131,072, 131,072 and 37,856, then a read of 0 ends the
        // loop.
        auto written = target->write(std::span(buffer.data(), *got));
        if (!written) return fail(written.error().text());
    }
    auto committed = target->commit();
    if (!committed) return fail(committed.error().text());
    return {};
}

Result<IndexWithLog> open_index_with_log(
    const fs::path& index_path, const core::UniqueFd& index, const core::UniqueFd& wal)
{
    IndexWithLog opened;
    if (!wal.is_open()) {
        opened.path = index_path;
        // open_index_again reads `path` and `copy`, so both must be set before this call, here and
        // below.
        opened.db = QZ_TRY(open_index_again(opened));
        return opened;
    }
    opened.copy.emplace(QZ_TRY(IndexCopyFolder::make()));
    // SQLite looks for the log beside the database under the same name with "-wal" added, so both
    // copies keep their names and must be in place before the open.
    QZ_TRY_VOID(opened.copy->add(index.get(), index_name));
    QZ_TRY_VOID(opened.copy->add(wal.get(), wal_name));
    opened.path = opened.copy->folder() / index_name;
    opened.db = QZ_TRY(open_index_again(opened));
    return opened;
}

Result<core::SqliteDb> open_index_again(const IndexWithLog& opened)
{
    // An immutable open makes SQLite ignore any log, which would lose the copied log's rows; hence
    // the plain read-only open for a copy.
    if (!opened.copy) return core::open_sqlite_immutable(opened.path);
    return core::open_sqlite_read_only(opened.path);
}

} // namespace quarnel::backup::format
