#include "analysis/comparison/compare_backups.h"

#include "backup/direct/direct_backup_job.h"
#include "backup/format/folder_classification.h"
#include "backup/layout/backup_layout.h"
#include "core/plist.h"
#include "platform/files/paths.h"
#include "platform/sys_error.h"
#include "platform/volumes.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <thread>
#include <utility>
#include <vector>

namespace quarnel::analysis::comparison {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view finished_state = "finished";
// Keys merged, examined and added up together.
constexpr std::size_t pairs_per_batch = 512;

// The first of `keys` whose value in the folder's property list `name` is
// text, an empty text included; none when the file is missing, does not
// parse, has no dictionary root or no such key.
std::optional<std::string> read_plist_text(
    const fs::path& folder, std::string_view name, std::initializer_list<std::string_view> keys)
{
    auto root = backup::format::read_property_list_file(folder / name);
    if (!root || !root->as_dict()) return std::nullopt;
    for (auto key : keys)
        if (const auto* text = core::dict_string(*root, key)) return *text;
    return std::nullopt;
}

std::optional<double> read_last_backup_date(const fs::path& folder)
{
    auto root = backup::format::read_info_plist(folder);
    if (!root || !root->as_dict()) return std::nullopt;
    const auto* value = root->as_dict()->find("Last Backup Date");
    if (!value || !value->as_date()) return std::nullopt;
    return value->as_date()->seconds;
}

std::optional<std::string> device_identity(const fs::path& folder)
{
    return read_plist_text(
        folder, backup::layout::info_file, { "Unique Identifier", "Target Identifier", "Serial Number" });
}

std::string snapshot_state(const fs::path& folder)
{
    return read_plist_text(folder, backup::layout::status_file, { "SnapshotState" }).value_or("unknown");
}

// The target folder of a direct backup whose engine still runs, read under
// the job's lock; none when no engine runs.
std::optional<std::string> running_backup_target(backup::direct::DirectBackupState& backups)
{
    auto& slot = backups.slot;
    auto guard = slot.mutex.lock();
    if (!slot.job || !slot.job->is_live()) return std::nullopt;
    return slot.job->target_dir;
}

bool written_by_running_backup(
    const fs::path& older, const fs::path& newer, backup::direct::DirectBackupState& backups)
{
    auto target = running_backup_target(backups);
    if (!target) return false;
    auto canonical = platform::canonical_path(fs::path(*target));
    if (!canonical) return false;
    return platform::path_is_within(older, *canonical) || platform::path_is_within(newer, *canonical);
}

// One index of the two as the walk reads it: the entry read ahead (taken by
// the next pair) and, once it ended, the failure that ended it if any.
struct Side {
    IndexCursor cursor;
    std::optional<IndexEntry> slot;
    bool ended = false;
    std::optional<CommandError> failure;

    const IndexEntry* peek()
    {
        if (!slot && !ended) {
            auto entry = cursor.next();
            if (!entry) {
                failure = std::move(entry).error();
                ended = true;
            } else if (!*entry) {
                ended = true;
            } else {
                slot = std::move(*entry);
            }
        }
        return slot ? &*slot : nullptr;
    }
};

// The next key of the two indexes: the entry that comes first, or both when
// their keys are equal; none once both have ended or one failed.
std::optional<EntryPair> next_pair(Side& older, Side& newer)
{
    const auto* o = older.peek();
    const auto* n = newer.peek();
    if (older.failure || newer.failure || (!o && !n)) return std::nullopt;
    EntryPair pair;
    bool older_first = o && (!n || !precedes_in_index(*n, *o));
    bool newer_first = n && (!o || !precedes_in_index(*o, *n));
    if (older_first) pair.older = std::exchange(older.slot, std::nullopt);
    if (newer_first) pair.newer = std::exchange(newer.slot, std::nullopt);
    return pair;
}

// Both indexes walked together in key order through a pipeline: a batch of
// keys is merged from the two sorted cursors, its stored files examined on
// the readers (several batches at once), the batches added up in order. Only
// the batches in flight and the page's items are held.
Result<IndexDifferences> compute_differences(const fs::path& older, const fs::path& newer,
    const ComparisonRequest& request, ComparisonCache* cache, const IndexLoadOptions& options)
{
    Side older_side { QZ_TRY(IndexCursor::open(older)) };
    Side newer_side { QZ_TRY(IndexCursor::open(newer)) };
    StoredFiles older_files(older, options, cache);
    StoredFiles newer_files(newer, options, cache);
    DifferenceBuilder builder(request.offset, request.limit, newer_side.cursor.has_row_ids());
    runtime::WorkProgress* progress = options.progress;
    if (progress) {
        auto older_rows = older_side.cursor.count_rows();
        auto newer_rows = newer_side.cursor.count_rows();
        if (older_rows && newer_rows) progress->set_total(*older_rows + *newer_rows);
    }
    auto stopped = [progress] { return progress && progress->cancelled(); };

    unsigned readers
        = options.readers ? options.readers : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    tbb::task_arena arena(static_cast<int>(readers));
    tbb::enumerable_thread_specific<std::vector<std::byte>> buffers(
        [] { return std::vector<std::byte>(comparison_read_chunk_bytes); });
    using Batch = std::shared_ptr<std::vector<EntryPair>>;
    auto examine = [&](Batch batch) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch->size()), [&](const auto& range) {
            auto& buffer = buffers.local();
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                // A stopped comparison reads no more files; its counts are dropped.
                if (stopped()) return;
                auto& pair = (*batch)[i];
                // Only a key in both is told apart by content.
                bool both = pair.older && pair.newer;
                if (pair.older) older_files.examine(*pair.older, both, buffer);
                if (pair.newer) newer_files.examine(*pair.newer, both, buffer);
                if (progress) progress->add((pair.older ? 1 : 0) + (pair.newer ? 1 : 0));
            }
        });
        return batch;
    };
    arena.execute([&] {
        tbb::parallel_pipeline(2 * static_cast<std::size_t>(readers) + 1,
            tbb::make_filter<void, Batch>(tbb::filter_mode::serial_in_order,
                [&](tbb::flow_control& control) -> Batch {
                    if (stopped()) {
                        control.stop();
                        return nullptr;
                    }
                    auto batch = std::make_shared<std::vector<EntryPair>>();
                    while (batch->size() < pairs_per_batch) {
                        auto pair = next_pair(older_side, newer_side);
                        if (!pair) break;
                        batch->push_back(std::move(*pair));
                    }
                    if (batch->empty()) {
                        control.stop();
                        return nullptr;
                    }
                    return batch;
                })
                & tbb::make_filter<Batch, Batch>(tbb::filter_mode::parallel, examine)
                & tbb::make_filter<Batch, void>(tbb::filter_mode::serial_in_order, [&](Batch batch) {
                      for (auto& pair : *batch)
                          builder.add(std::move(pair));
                  }));
    });
    if (stopped()) return fail(runtime::work_cancelled_text);
    if (progress) progress->report_now();
    if (newer_side.failure && !older_side.failure) {
        // The older index's rows come first: a fault among them is the one to tell.
        while (older_side.peek())
            older_side.slot.reset();
    }
    if (older_side.failure) return fail(std::move(*older_side.failure));
    if (newer_side.failure) return fail(std::move(*newer_side.failure));
    return builder.finish(older_side.cursor.entries(), newer_side.cursor.entries(),
        [&](std::int64_t row_id) { return newer_side.cursor.row(row_id); });
}

Result<ComparisonPage> compare_checked(const ComparisonRequest& request, ComparisonCache& cache,
    backup::direct::DirectBackupState& backups, const IndexLoadOptions& options)
{
    auto older_opened = platform::canonical_path(fs::path(request.older_backup_path));
    if (!older_opened) return platform::fail_os(older_opened.error(), "Cannot open older backup: ");
    auto newer_opened = platform::canonical_path(fs::path(request.newer_backup_path));
    if (!newer_opened) return platform::fail_os(newer_opened.error(), "Cannot open newer backup: ");
    const fs::path& older = *older_opened;
    const fs::path& newer = *newer_opened;

    bool provisional = written_by_running_backup(older, newer, backups);
    if (platform::same_path(older, newer))
        return fail("Choose two different backups / İki farklı yedek seçin");

    auto older_device = device_identity(older);
    if (!older_device) return fail("Older backup has no device identity / Eski yedekte cihaz kimliği yok");
    auto newer_device = device_identity(newer);
    if (!newer_device) return fail("Newer backup has no device identity / Yeni yedekte cihaz kimliği yok");
    if (*older_device != *newer_device)
        return fail("Backups belong to different devices / Yedekler farklı cihazlara ait");

    auto older_date = read_last_backup_date(older);
    auto newer_date = read_last_backup_date(newer);
    if (older_date && newer_date && *older_date >= *newer_date)
        return fail("Older backup must precede newer backup / Eski yedeğin tarihi yeni yedekten önce olmalı");

    auto older_state = snapshot_state(older);
    auto newer_state = snapshot_state(newer);
    if (older_state != finished_state || newer_state != finished_state)
        return fail("Both backups must be finished before comparison / Karşılaştırma için iki yedek de "
                    "tamamlanmış olmalı");

    // Nothing read from a folder being written is kept.
    if (!provisional) cache.load_kept();
    auto differences
        = QZ_TRY(compute_differences(older, newer, request, provisional ? nullptr : &cache, options));
    if (!provisional) cache.write_kept();
    return ComparisonPage { std::move(differences), std::move(older_state), std::move(newer_state),
        request.offset, request.limit, provisional };
}

} // namespace

Result<ComparisonPage> compare_backups(const ComparisonRequest& request, ComparisonCache& cache,
    backup::direct::DirectBackupState& backups, const IndexLoadOptions& options)
{
    try {
        return compare_checked(request, cache, backups, options);
    } catch (const Panic& raised) {
        // panic() ran the hook before it threw.
        return fail("Backup comparison interrupted: " + raised.message());
    } catch (const std::exception& exception) {
        core::run_panic_hook(Panic(exception.what()));
        return fail(std::string("Backup comparison interrupted: ") + exception.what());
    }
}

} // namespace quarnel::analysis::comparison
