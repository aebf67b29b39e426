// How the camera-roll listing and the photo export compare with the work
// they stand on, measured in the same run. The listing of 20,000 camera-roll
// rows (plain, and unlocked encrypted once its files are decrypted) against
// SQLite running the same statement on the plain index plus one stat of each
// stored file; the first listing of the encrypted backup, which decrypts the
// whole camera roll, is shown for information. The export of 2,000 files of
// 64 KiB with 1 and 4 copy workers against one cp of the same files into a
// folder, and against cp followed by one flush of the folder's file system
// (the export flushes its batch once before renaming). Prints the medians and
// their ratios. Then the export as the photos view runs it: a camera roll of
// 50,000 files of 2 KiB in calls of 25 into one folder, each call opening the
// backup as a command does and all but the last saying more follow, against
// cp -r of the same stored files followed by one flush (medians of up to
// three runs): first as commands, the calls of one process (quarnel-invoke
// --batch) as the view makes them in the program's process, then as library
// calls; the same calls with the backup opened once, for what opening it per
// call costs; the same calls each flushing their own batch, for comparison;
// and what the export's guarantee costs by itself (each file under a partial
// name, one flush, then renamed: a plain loop on one thread). "command" rows are calls made as the page makes
// them, in a process of their own that opens the backup and writes the answers (the listing's once with the
// process's start, once as a call that follows another in the running program, as the page calls it);
// "library" rows call the functions in this process. Never fails on a number.
//
//     build/bin/bench_photos [repetitions] [photos in the batched export] [batches]
//
// "batches" runs the batched export alone, "listing" the listing alone (for
// profiling them), "encrypted" the encrypted roll against its plain twin
// alone: its bulk and photo exports, and the scratch area after its listing.
#include "backup/crypto/unlocked_sessions.h"
#include "backup/files/backup_files.h"
#include "backup/format/opened_backup.h"
#include "backup/format/unlock_backup.h"
#include "backupgen.h"
#include "bench_target.h"
#include "core/sqlite.h"
#include "platform/files/paths.h"
#include "readers/photos/photo_export.h"
#include "readers/photos/photo_listing.h"
#include "temp_home.h"
#include "test_registries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace photos = quarnel::readers::photos;
namespace fs = std::filesystem;

namespace {

constexpr const char* password = "bench-password";
constexpr const char* listing_sql = "SELECT fileID, relativePath FROM Files WHERE domain = "
                                    "'CameraRollDomain' AND relativePath LIKE 'Media/DCIM/%' "
                                    "ORDER BY relativePath DESC";

// Keeps the reference's reads from being optimised away.
volatile std::size_t s_sink = 0;

// The camera roll as a command lists it: the folder opened, then listed.
Result<std::vector<photos::BackupPhoto>> list_opened(const fs::path& folder)
{
    auto opened = QZ_TRY(backup::format::OpenedBackup::open(folder, qt::test_sessions()));
    return photos::list_camera_roll_files(opened);
}

qt::GeneratedBackup generate(const nlohmann::json& desc, const fs::path& out)
{
    auto generated = qt::generate_backups(desc, out, { .deadline = std::chrono::minutes(10) });
    if (!generated) {
        std::fprintf(stderr, "cannot generate %s: %s\n", out.c_str(), generated.error().c_str());
        std::exit(2);
    }
    return generated->backups.front();
}

nlohmann::json camera_roll(int count, int size)
{
    return { { "bulk",
        { { "count", count }, { "store", true }, { "size", size }, { "domain", "CameraRollDomain" },
            { "pathTemplate", "Media/DCIM/100APPLE/IMG_{i:06d}.JPG" } } } };
}

// The reference: the listing's statement on the plain index and a stat of
// each row's stored file.
std::size_t statement_and_stats(const fs::path& backup)
{
    auto db = QZ_MUST(core::open_sqlite_immutable(backup / "Manifest.db"));
    auto statement = QZ_MUST(core::Statement::prepare(db.get(), listing_sql));
    std::size_t rows = 0;
    while (QZ_MUST(statement.step())) {
        std::string id = statement.text(0);
        s_sink = s_sink + statement.text(1).size();
        struct stat status { };
        if (::stat((backup / id.substr(0, 2) / id).c_str(), &status) == 0)
            s_sink = s_sink + static_cast<std::size_t>(status.st_size);
        ++rows;
    }
    return rows;
}

void bench_listing(const fs::path& root, int repetitions)
{
    constexpr int rows = 20000;
    std::printf("generating two camera rolls of %d files (plain and encrypted)...\n", rows);
    std::fflush(stdout);
    auto plain = generate(camera_roll(rows, 100), root / "plain");
    auto encrypted_desc = camera_roll(rows, 100);
    encrypted_desc["encryption"] = { { "password", password } };
    auto encrypted = generate(encrypted_desc, root / "encrypted");

    std::vector<double> reference, ours;
    std::size_t listed = 0;
    for (int i = 0; i < repetitions; ++i) {
        reference.push_back(qt::seconds_of([&] { s_sink = s_sink + statement_and_stats(plain.path); }));
        ours.push_back(qt::seconds_of([&] { listed = QZ_MUST(list_opened(plain.path)).size(); }));
    }
    double reference_median = qt::median(reference);
    qt::print_ratio(
        fmt::format("library: listing, plain ({} rows)", listed), qt::median(ours), reference_median, 1.5);
    std::vector<double> command;
    for (int i = 0; i < repetitions; ++i)
        command.push_back(qt::must_run_command(
            "get_backup_photos", { { "backupPath", plain.path.string() } }, root / "listing-answer.json")
                              .answer_seconds);
    qt::print_ratio(fmt::format("command: listing, plain ({} rows), a process of its own", listed),
        qt::median(command), reference_median, 1.5);
    // The page calls the running program: the same call after another one,
    // from the end of the first answer to the end of the listing's.
    command.clear();
    for (int i = 0; i < repetitions; ++i) {
        auto run = qt::run_commands_process(
            { { "get_default_export_dir", nlohmann::json::object() },
                { "get_backup_photos", { { "backupPath", plain.path.string() } } } },
            root / "listing-answers.json");
        if (!run.ok || run.line_seconds.size() != 2) {
            std::fprintf(stderr, "get_backup_photos after a first call failed: %s\n", run.head.c_str());
            std::exit(2);
        }
        command.push_back(run.line_seconds[1] - run.line_seconds[0]);
    }
    qt::print_ratio(fmt::format("command: listing, plain ({} rows), a call of the running program", listed),
        qt::median(command), reference_median, 1.5);

    double plain_listing = qt::median(ours);
    double plain_first = ours.front(); // the plain roll's own first listing
    auto session = QZ_MUST(backup::format::create_unlocked_session(encrypted.path, password));
    qt::test_sessions().register_session(encrypted.path, session);
    // The sizes come from the index records: nothing is decrypted.
    double first = qt::seconds_of([&] { listed = QZ_MUST(list_opened(encrypted.path)).size(); });
    qt::print_ratio(fmt::format("library: first listing, encrypted ({} rows), against plain's first", listed),
        first, plain_first, 2.0);
    ours.clear();
    for (int i = 0; i < repetitions; ++i)
        ours.push_back(qt::seconds_of([&] { listed = QZ_MUST(list_opened(encrypted.path)).size(); }));
    qt::print_ratio(fmt::format("library: listing, unlocked encrypted ({} rows)", listed), qt::median(ours),
        reference_median, 1.5);
    qt::print_ratio(fmt::format("library: listing, unlocked encrypted ({} rows), against plain", listed),
        qt::median(ours), plain_listing, 2.0);
    qt::test_sessions().remove_session(encrypted.path);
}

// Bytes of the regular files below `folder`.
std::uint64_t tree_bytes(const fs::path& folder)
{
    std::uint64_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error)) bytes += it->file_size(error);
    return bytes;
}

// An encrypted camera roll against its plain twin: the bulk export and the
// photo export (both decrypt each file straight into its destination), and
// what the scratch area holds after the listing of a 400 MiB roll (the
// decrypted index and nothing of the roll; goal 16 MB).
void bench_encrypted_exports(const fs::path& root, int repetitions)
{
    constexpr int files = 400;
    constexpr int bytes = 1 << 20;
    std::printf("generating two camera rolls of %d files of 1 MiB (plain and encrypted)...\n", files);
    std::fflush(stdout);
    auto plain = generate(camera_roll(files, bytes), root / "twin-plain");
    auto encrypted_desc = camera_roll(files, bytes);
    encrypted_desc["encryption"] = { { "password", password } };
    auto encrypted = generate(encrypted_desc, root / "twin-encrypted");
    auto session = QZ_MUST(backup::format::create_unlocked_session(encrypted.path, password));
    qt::test_sessions().register_session(encrypted.path, session);

    auto unlocked_bytes = tree_bytes(session->scratch_folder());
    std::vector<std::string> ids;
    for (const auto& photo : QZ_MUST(list_opened(encrypted.path)))
        ids.push_back(photo.file_id);
    auto listed_bytes = tree_bytes(session->scratch_folder());
    std::printf("%-52s %10.2f MB  (decrypted index %0.2f MB; roll %d MiB; goal <= 16 MB)\n",
        "library: scratch area after listing the encrypted roll", listed_bytes / 1e6, unlocked_bytes / 1e6,
        files);

    auto run_bulk = [&](const fs::path& folder) {
        auto out = root / "bulk-out";
        double took = qt::seconds_of([&] {
            auto opened = QZ_MUST(backup::format::OpenedBackup::open(folder, qt::test_sessions()));
            auto result = QZ_MUST(backup::files::bulk_export_backup_files(opened, ids, out));
            if (result.exported_count != ids.size())
                std::printf("  note: bulk exported %llu of %zu\n",
                    static_cast<unsigned long long>(result.exported_count), ids.size());
        });
        fs::remove_all(out);
        return took;
    };
    auto run_photo = [&](const fs::path& folder) {
        photos::PhotoExportRequest request;
        request.file_ids = ids;
        request.reuse_export_dir = (root / "photo-out").string();
        double took = qt::seconds_of([&] {
            auto opened = QZ_MUST(backup::format::OpenedBackup::open(folder, qt::test_sessions()));
            auto result = QZ_MUST(photos::export_photos_worker(request, &opened, qt::test_pairing()));
            if (result.exported_count != ids.size())
                std::printf("  note: photo exported %llu of %zu\n",
                    static_cast<unsigned long long>(result.exported_count), ids.size());
        });
        fs::remove_all(root / "photo-out");
        return took;
    };
    std::vector<double> bulk[2], photo[2];
    for (int i = 0; i < repetitions; ++i) {
        bulk[0].push_back(run_bulk(plain.path));
        bulk[1].push_back(run_bulk(encrypted.path));
        photo[0].push_back(run_photo(plain.path));
        photo[1].push_back(run_photo(encrypted.path));
    }
    qt::print_ratio(fmt::format("library: bulk export, encrypted ({} MiB), against plain", files),
        qt::median(bulk[1]), qt::median(bulk[0]), 1.5);
    qt::print_ratio(fmt::format("library: photo export, encrypted ({} MiB), against plain", files),
        qt::median(photo[1]), qt::median(photo[0]), 1.5);
    std::printf("%-52s %10.2f MB\n", "library: scratch area after the exports",
        tree_bytes(session->scratch_folder()) / 1e6);
    qt::test_sessions().remove_session(encrypted.path);
}

void flush_file_system(const fs::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::syncfs(fd);
    ::close(fd);
}

void bench_export(const fs::path& root, int repetitions)
{
    constexpr int files = 2000;
    std::printf("generating a camera roll of %d files of 64 KiB...\n", files);
    std::fflush(stdout);
    auto backup = generate(camera_roll(files, 64 * 1024), root / "export-gen");
    std::vector<std::string> ids;
    std::string sources; // NUL-separated, for xargs -0
    for (const auto& photo : QZ_MUST(list_opened(backup.path))) {
        sources += (backup.path / photo.file_id.substr(0, 2) / photo.file_id).string();
        sources.push_back('\0');
        ids.push_back(photo.file_id);
    }
    auto list_file = root / "sources.list";
    qt::write_file(list_file, sources);

    std::vector<double> cp_alone, cp_flushed;
    std::vector<double> ours[2];
    const std::size_t workers[2] = { 1, photos::max_copy_workers };
    for (int i = 0; i < repetitions; ++i) {
        for (bool flush : { false, true }) {
            auto out = root / "cp-out";
            fs::create_directories(out);
            auto command = fmt::format("xargs -0 cp -t '{}' < '{}'", out.string(), list_file.string());
            (flush ? cp_flushed : cp_alone).push_back(qt::seconds_of([&] {
                qt::run_program("/bin/sh", { "-c", command });
                if (flush) flush_file_system(out);
            }));
            fs::remove_all(out);
        }
        for (int w = 0; w < 2; ++w) {
            photos::PhotoExportRequest request;
            request.file_ids = ids;
            request.reuse_export_dir = (root / "export-out").string();
            request.copy_workers = workers[w];
            photos::PhotoExportResult result;
            ours[w].push_back(qt::seconds_of([&] {
                // Opened inside the measure, as the command opens it.
                auto opened
                    = QZ_MUST(quarnel::backup::format::OpenedBackup::open(backup.path, qt::test_sessions()));
                result = QZ_MUST(photos::export_photos_worker(request, &opened, qt::test_pairing()));
            }));
            if (result.exported_count != ids.size())
                std::printf("  note: exported %llu of %zu\n",
                    static_cast<unsigned long long>(result.exported_count), ids.size());
            fs::remove_all(root / "export-out");
        }
    }
    for (int w = 0; w < 2; ++w) {
        double target = workers[w] == photos::max_copy_workers ? 1.3 : 0;
        qt::print_ratio(
            fmt::format("library: export of {} files, {} worker(s), against cp", ids.size(), workers[w]),
            qt::median(ours[w]), qt::median(cp_alone), target);
        qt::print_ratio(fmt::format("library: export of {} files, {} worker(s), against cp + flush",
                            ids.size(), workers[w]),
            qt::median(ours[w]), qt::median(cp_flushed), 0);
    }
}

void bench_batches(const fs::path& root, int count, int repetitions)
{
    constexpr std::size_t batch = 25;
    std::printf(
        "generating a camera roll of %d files of 2 KiB for the export in calls of %zu...\n", count, batch);
    std::fflush(stdout);
    auto backup = generate(camera_roll(count, 2048), root / "batch-gen");
    std::vector<std::string> ids;
    std::vector<fs::path> store_folders;
    for (const auto& photo : QZ_MUST(list_opened(backup.path)))
        ids.push_back(photo.file_id);
    for (const auto& entry : fs::directory_iterator(backup.path))
        if (entry.is_directory()) store_folders.push_back(entry.path());

    auto out = root / "cp-r-out";
    std::string command = "cp -r";
    for (const auto& folder : store_folders)
        command += fmt::format(" '{}'", folder.string());
    command += fmt::format(" '{}'", out.string());
    auto reference_run = [&] {
        fs::create_directories(out);
        double seconds = qt::seconds_of([&] {
            qt::run_program("/bin/sh", { "-c", command });
            flush_file_system(out);
        });
        fs::remove_all(out);
        return seconds;
    };

    // The calls as the view sends them (every call but the last says more
    // follow, so one flush serves them all), each opening the backup as a
    // command does; the same with the backup opened once, for what the
    // opening costs; and each call flushing its own batch.
    enum class Calls { Command, AsTheView, OpenedOnce, EachFlushing, SchemeAlone };
    // What the export's guarantee costs by itself: each file copied under a
    // partial name made exclusively in the one folder and dated, one flush,
    // then each renamed to its final name, on one thread, with nothing else.
    auto scheme_run = [&] {
        auto folder = root / "batch-out";
        fs::create_directories(folder);
        double seconds = qt::seconds_of([&] {
            std::vector<std::string> finals;
            finals.reserve(ids.size());
            for (const auto& id : ids) {
                int in = ::open((backup.path / id.substr(0, 2) / id).c_str(), O_RDONLY | O_CLOEXEC);
                auto final_name = (folder / (id + ".JPG")).string();
                auto partial = final_name + ".partial";
                int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (in >= 0 && out >= 0) {
                    struct stat status { };
                    ::fstat(in, &status);
                    while (::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) > 0) { }
                    const struct timespec times[2] = { { 0, UTIME_OMIT }, status.st_mtim };
                    ::futimens(out, times);
                    finals.push_back(std::move(final_name));
                }
                if (in >= 0) ::close(in);
                if (out >= 0) ::close(out);
            }
            flush_file_system(folder);
            for (const auto& final_name : finals)
                (void)platform::rename_no_replace(final_name + ".partial", final_name);
        });
        fs::remove_all(folder);
        return seconds;
    };
    auto command_run = [&] {
        std::vector<qt::CommandCall> calls;
        for (std::size_t first = 0; first < ids.size(); first += batch) {
            std::vector<std::string> part(ids.begin() + static_cast<std::ptrdiff_t>(first),
                ids.begin() + static_cast<std::ptrdiff_t>(std::min(first + batch, ids.size())));
            calls.push_back({ "export_photos_to_disk",
                { { "backupPath", backup.path.string() }, { "fileIds", part },
                    { "outputDir", (root / "batch-out").string() },
                    { "reuseExportDir", (root / "batch-out").string() },
                    { "moreBatches", first + batch < ids.size() } } });
        }
        auto run = qt::run_commands_process(calls, root / "batch-answers.json");
        if (!run.ok) std::printf("  note: a call failed: %s\n", run.head.c_str());
        std::uint64_t exported = 0;
        for (const auto& entry : fs::directory_iterator(root / "batch-out"))
            exported += entry.is_regular_file() ? 1 : 0;
        if (exported != ids.size())
            std::printf(
                "  note: %llu files placed of %zu\n", static_cast<unsigned long long>(exported), ids.size());
        fs::remove_all(root / "batch-out");
        return run.answer_seconds;
    };
    auto export_run = [&](Calls calls) {
        if (calls == Calls::Command) return command_run();
        if (calls == Calls::SchemeAlone) return scheme_run();
        std::optional<quarnel::backup::format::OpenedBackup> kept;
        std::uint64_t exported = 0;
        double seconds = qt::seconds_of([&] {
            for (std::size_t first = 0; first < ids.size(); first += batch) {
                std::optional<quarnel::backup::format::OpenedBackup> opened;
                auto& backup_of_call = calls == Calls::OpenedOnce ? kept : opened;
                if (!backup_of_call)
                    backup_of_call.emplace(QZ_MUST(
                        quarnel::backup::format::OpenedBackup::open(backup.path, qt::test_sessions())));
                photos::PhotoExportRequest request;
                request.reuse_export_dir = (root / "batch-out").string();
                request.file_ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(first),
                    ids.begin() + static_cast<std::ptrdiff_t>(std::min(first + batch, ids.size())));
                request.more_batches = calls != Calls::EachFlushing && first + batch < ids.size();
                exported
                    += QZ_MUST(photos::export_photos_worker(request, &*backup_of_call, qt::test_pairing()))
                           .exported_count;
            }
        });
        if (exported != ids.size())
            std::printf(
                "  note: exported %llu of %zu\n", static_cast<unsigned long long>(exported), ids.size());
        fs::remove_all(root / "batch-out");
        return seconds;
    };
    struct Mode {
        Calls calls;
        const char* name;
        double target;
        int runs;
    };
    const Mode modes[] = {
        { Calls::Command, " as the view sends them (command: one process, its calls)", 1.3, repetitions },
        { Calls::AsTheView, " as the view sends them (library)", 1.3, repetitions },
        { Calls::OpenedOnce, " as the view sends them, the backup opened once (library)", 0, repetitions },
        { Calls::EachFlushing, ", each flushing (library)", 0, 1 },
        { Calls::SchemeAlone, ": partial files, one flush and renames alone, one thread (no export)", 0,
            repetitions },
    };
    std::vector<double> references;
    for (const auto& mode : modes) {
        std::vector<double> runs;
        for (int run = 0; run < mode.runs; ++run) {
            references.push_back(reference_run());
            runs.push_back(export_run(mode.calls));
        }
        double ours = qt::median(runs);
        qt::print_ratio(fmt::format("export of {} files in calls of {}{}, against cp -r + flush", ids.size(),
                            batch, mode.name),
            ours, qt::median(references), mode.target, 60);
        std::printf("  %.2f ms a call\n", ours * 1e3 / static_cast<double>((ids.size() + batch - 1) / batch));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    qt::TempHome home;
    std::printf("medians of %d runs; reference measured in the same run\n", repetitions);
    std::string_view alone = argc > 3 ? argv[3] : "";
    if (alone != "batches") bench_listing(home.root(), repetitions);
    if (alone == "listing") return 0;
    if (alone.empty() || alone == "encrypted")
        bench_encrypted_exports(home.root(), std::max(3, repetitions / 2));
    if (alone == "encrypted") return 0;
    if (alone.empty()) bench_export(home.root(), std::max(3, repetitions / 2));
    bench_batches(home.root(), argc > 2 ? std::max(25, std::atoi(argv[2])) : 50000, std::min(repetitions, 3));
    return 0;
}
