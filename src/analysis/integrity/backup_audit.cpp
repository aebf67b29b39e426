#include "analysis/integrity/backup_audit.h"

#include "backup/direct/active_backup_status.h"
#include "backup/files/backup_files.h"
#include "backup/format/file_metadata.h"
#include "backup/format/index_with_log.h"
#include "backup/layout/backup_layout.h"
#include "backup/raw/extracted_archive.h"
#include "core/handles.h"
#include "core/plist.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "platform/files/descriptors.h"
#include "platform/files/paths.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <thread>
#include <vector>

namespace quarnel::analysis::integrity {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view encrypted_refusal
    = "Encrypted backup cannot be inspected without decryption / Şifreli yedek çözümlenmeden denetlenemez";
constexpr std::string_view index_name = backup::layout::index_file;
constexpr std::string_view wal_name = backup::layout::index_wal_file;
constexpr auto index_companions = backup::layout::index_companion_files;
// Manifest.plist lists every app with its metadata and is a few megabytes at
// most; anything far larger is no property list of a backup.
constexpr std::size_t max_property_list_bytes = 64 << 20;

// A property list of the backup folder; none when it does not exist.
Result<std::optional<core::PlistValue>> read_backup_plist(const BackupRoot& root, std::string_view name)
{
    auto file = root.open_file(name);
    if (!file) {
        if (file.error() == EntryStatus::Missing) return std::optional<core::PlistValue>();
        return fail(fmt::format("Cannot inspect {}: {}", name, status_text(file.error())));
    }
    auto bytes = read_open_file(file->get(), max_property_list_bytes);
    if (!bytes) return fail(fmt::format("Cannot read {}: {}", name, bytes.error().text()));
    auto value = core::parse_property_list(*bytes);
    if (!value) return fail(fmt::format("Cannot read {}: {}", name, value.error().text()));
    return std::optional<core::PlistValue>(std::move(*value));
}

struct SnapshotFacts {
    std::optional<std::string> snapshot_state;
    Consistency consistency = Consistency::StableSnapshot;
};

SnapshotFacts snapshot_facts(const fs::path& root, std::optional<std::string> snapshot_state,
    const std::optional<fs::path>& active_job_folder)
{
    bool under_job = false;
    if (active_job_folder) {
        auto job = platform::canonical_path(*active_job_folder);
        under_job = job && is_within(root, *job);
    }
    SnapshotFacts facts { std::move(snapshot_state) };
    if (under_job)
        facts.consistency = Consistency::ProvisionalActiveSnapshot;
    else if (facts.snapshot_state != "finished")
        facts.consistency = Consistency::ProvisionalUnfinishedSnapshot;
    return facts;
}

Result<backup::format::IndexWithLog> open_index(
    const fs::path& index_path, const core::UniqueFd& index, const core::UniqueFd& wal)
{
    // Its own open, not the backup's: the audit judges the index as it lies on
    // disk, with the rows of its log, as the comparison reads it.
    auto opened = backup::format::open_index_with_log(index_path, index, wal);
    if (!opened) return fail(fmt::format("Cannot read backup index: {}", opened.error().text()));
    return opened;
}

// Reading in one deferred, query-only transaction. Two connections read a
// copy with its log at once, and the first to read rebuilds the log's index
// while the other waits for it.
Result<void> begin_reading(sqlite3* db)
{
    return core::execute_sql(db, "PRAGMA query_only=ON; PRAGMA busy_timeout=10000; BEGIN DEFERRED;");
}

// "PRAGMA quick_check" must answer exactly one "ok".
Result<void> quick_check(sqlite3* db)
{
    auto check = QZ_TRY(core::Statement::prepare(db, "PRAGMA quick_check"));
    bool any = false;
    for (;;) {
        bool has_row = QZ_TRY(check.step());
        if (!has_row) break;
        if (check.text(0) != "ok") return fail("Backup index failed SQLite integrity inspection");
        any = true;
    }
    if (!any) return fail("Backup index could not be verified");
    return {};
}

// The rows the inventory reads, for the progress's total; none when the
// index cannot count them (the inventory's own read reports that).
std::optional<std::uint64_t> count_inventory(sqlite3* db)
{
    auto count = core::Statement::prepare(db, "SELECT COUNT(*) FROM Files WHERE flags = 1");
    if (!count) return std::nullopt;
    auto row = count->step();
    if (!row || !*row) return std::nullopt;
    auto value = count->int64(0);
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// A domain or path as the report gets it: cut and marked as the listing
// cuts it, so that one hostile row never makes an answer of megabytes (the
// checks above it read the whole text).
std::string reported_text(std::string text)
{
    if (text.size() <= backup::files::max_listed_text_bytes) return text;
    constexpr std::string_view mark = "\u2026";
    std::string cut(core::utf8_prefix(text, backup::files::max_listed_text_bytes - mark.size()));
    cut += mark;
    return cut;
}

} // namespace

FileCheck audit_file_check(const FileStore& store, InventoryRow row, std::span<std::byte> buffer)
{
    FileCheck check;
    check.category = categorize(row.domain, row.relative_path);
    check.file_id = std::move(row.file_id);
    bool normal = is_normal_relative_path(row.relative_path);
    check.domain = reported_text(std::move(row.domain));
    check.relative_path = reported_text(std::move(row.relative_path));
    if (!is_file_id(check.file_id) || !normal) {
        check.status = EntryStatus::Invalid;
        return check;
    }
    auto file = store.open(check.file_id);
    if (!file) {
        check.status = file.error();
        return check;
    }
    auto bytes = count_file_bytes(file->get(), buffer);
    if (!bytes) {
        check.status = bytes.error();
        return check;
    }
    check.bytes_read = *bytes;
    // Only a readable file is compared with its recorded size.
    if (row.metadata) check.recorded_size = backup::format::recorded_file_size(*row.metadata);
    return check;
}

Result<BackupAuditReport> audit_backup_worker(
    const fs::path& backup_path, backup::direct::DirectBackupState& backups, runtime::WorkProgress* progress)
{
    auto job = backup::direct::active_backup_snapshot(backups);
    std::optional<fs::path> job_folder;
    if (job.is_running && job.backup_path) job_folder = fs::path(*job.backup_path);
    return audit_backup_folder(backup_path, job_folder, AuditOptions { .progress = progress });
}

Result<BackupAuditReport> audit_backup_folder(const fs::path& backup_path,
    const std::optional<fs::path>& active_job_folder, const AuditOptions& options)
{
    auto canonical_opened = platform::canonical_path(backup_path);
    if (!canonical_opened) return platform::fail_os(canonical_opened.error(), "Cannot open backup: ");
    const fs::path& canonical = *canonical_opened;
    auto status = platform::file_status(canonical);
    if (!status || !status->is_directory()) return fail("Backup path is not a directory");
    auto opened_root = BackupRoot::open(canonical);
    if (!opened_root) return fail(fmt::format("Cannot open backup: {}", opened_root.error().text()));
    const BackupRoot& root = *opened_root;

    auto manifest = QZ_TRY(read_backup_plist(root, backup::layout::manifest_file));
    if (manifest && core::dict_is_true(*manifest, "IsEncrypted")) return fail(std::string(encrypted_refusal));
    auto status_plist = QZ_TRY(read_backup_plist(root, backup::layout::status_file));
    std::optional<std::string> snapshot_state;
    const std::string* state = status_plist ? core::dict_string(*status_plist, "SnapshotState") : nullptr;
    if (state) snapshot_state = *state;
    auto facts = snapshot_facts(canonical, std::move(snapshot_state), active_job_folder);

    auto index_path = root.resolve(index_name);
    if (!index_path) return fail(fmt::format("Cannot open Manifest.db: {}", status_text(index_path.error())));
    for (auto companion : index_companions) {
        auto seen = root.resolve(companion);
        if (!seen && seen.error() != EntryStatus::Missing)
            return fail(fmt::format("Unsafe index companion {}: {}", companion, status_text(seen.error())));
    }
    // The files SQLite will read are opened here, link-free; a log that is
    // there must be readable, since it is applied.
    core::UniqueFd index;
    core::UniqueFd wal;
    if (root.resolve(wal_name)) {
        auto opened_index = root.open_file(index_name);
        if (!opened_index)
            return fail(fmt::format("Cannot open Manifest.db: {}", status_text(opened_index.error())));
        auto opened_wal = root.open_file(wal_name);
        if (!opened_wal)
            return fail(
                fmt::format("Unsafe index companion {}: {}", wal_name, status_text(opened_wal.error())));
        index = std::move(*opened_index);
        wal = std::move(*opened_wal);
    }
    auto db = QZ_TRY(open_index(*index_path, index, wal));
    QZ_TRY_VOID(begin_reading(db.db.get()));
    // The quick check reads every page of the index: it runs beside the file
    // checks, on a connection of its own, and its verdict comes first.
    auto checked_db = backup::format::open_index_again(db);
    if (!checked_db) return fail(fmt::format("Cannot read backup index: {}", checked_db.error().text()));
    std::optional<Result<void>> index_check;
    std::atomic<bool> index_refused { false }; // no file need be read any more
    std::jthread checker([&] {
        auto began = begin_reading(checked_db->get());
        index_check = began ? quick_check(checked_db->get()) : began;
        if (!*index_check) index_refused = true;
    });
    auto checked = [&]() -> Result<void> {
        if (checker.joinable()) checker.join();
        checked_db->reset();
        return *index_check;
    };

    // Three stages: the inventory read in order, the batches checked in
    // parallel (several at once, each over the pool), the checks added up in
    // order. A failure of the read stops the pipeline; the batches already
    // read are still checked and counted, and the count dropped.
    struct Batch {
        std::vector<InventoryRow> rows;
        std::vector<FileCheck> checks;
    };
    auto reader = InventoryReader::open(db.db.get());
    if (!reader) {
        QZ_TRY_VOID(checked());
        return fail(std::move(reader).error());
    }
    runtime::WorkProgress* progress = options.progress;
    if (progress) {
        if (auto total = count_inventory(db.db.get())) progress->set_total(*total);
    }
    auto stopped = [progress] { return progress && progress->cancelled(); };
    FileStore store(root);
    tbb::enumerable_thread_specific<std::vector<std::byte>> buffers(
        [] { return std::vector<std::byte>(audit_read_chunk_bytes); });
    AuditTally tally;
    std::optional<CommandError> failure;
    std::size_t batch_rows = std::max<std::size_t>(options.batch_rows, 1);
    tbb::task_arena arena(options.threads ? static_cast<int>(options.threads) : tbb::task_arena::automatic);
    std::size_t in_flight = 2 * static_cast<std::size_t>(arena.max_concurrency()) + 1;
    arena.execute([&] {
        tbb::parallel_pipeline(in_flight,
            tbb::make_filter<void, std::shared_ptr<Batch>>(tbb::filter_mode::serial_in_order,
                [&](tbb::flow_control& control) -> std::shared_ptr<Batch> {
                    if (index_refused || stopped()) {
                        control.stop();
                        return nullptr;
                    }
                    auto batch = std::make_shared<Batch>();
                    auto more = reader->next(batch->rows, batch_rows);
                    if (!more) failure = std::move(more).error();
                    if (!more || !*more) {
                        control.stop();
                        return nullptr;
                    }
                    return batch;
                })
                & tbb::make_filter<std::shared_ptr<Batch>, std::shared_ptr<Batch>>(tbb::filter_mode::parallel,
                    [&](std::shared_ptr<Batch> batch) {
                        batch->checks.resize(batch->rows.size());
                        tbb::parallel_for(
                            tbb::blocked_range<std::size_t>(0, batch->rows.size()), [&](const auto& range) {
                                auto& buffer = buffers.local();
                                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                    // A stopped audit reads no more files; its counts are dropped.
                                    if (stopped()) return;
                                    batch->checks[i]
                                        = audit_file_check(store, std::move(batch->rows[i]), buffer);
                                    if (progress) progress->add();
                                }
                            });
                        return batch;
                    })
                & tbb::make_filter<std::shared_ptr<Batch>, void>(
                    tbb::filter_mode::serial_in_order, [&](std::shared_ptr<Batch> batch) {
                        for (auto& check : batch->checks)
                            tally.add(std::move(check));
                    }));
    });
    QZ_TRY_VOID(checked());
    if (stopped()) return fail(runtime::work_cancelled_text);
    if (failure) return fail(std::move(*failure));
    if (progress) progress->report_now();
    db.db.reset();
    db.copy.reset();

    auto report = tally.report();
    report.snapshot_state = std::move(facts.snapshot_state);
    report.consistency = facts.consistency;
    report.is_provisional = facts.consistency != Consistency::StableSnapshot;
    if (facts.consistency == Consistency::ProvisionalActiveSnapshot)
        report.warnings.emplace_back(active_job_warning);
    else if (facts.consistency == Consistency::ProvisionalUnfinishedSnapshot)
        report.warnings.emplace_back(unfinished_snapshot_warning);
    report.checked_at = backup::raw::format_created_at(std::chrono::system_clock::now());
    return report;
}

} // namespace quarnel::analysis::integrity
