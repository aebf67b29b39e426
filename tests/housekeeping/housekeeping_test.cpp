// The small file commands, the cache housekeeping and the diagnostics bundle,
// driven through the real dispatcher.
#include "backupgen.h"
#include "batch_runs.h"
#include "command_call.h"
#include "housekeeping/diagnostics_bundle.h"
#include "runtime/scratch_area.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::commands;
using namespace quarnel::runtime;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

using qt::call_command;

// Runs the commands against a HeadlessApplication whose file dialog gives prepared answers and
// whose opener records instead of opening, then checks both the answer and the files on disk. Each
// test first makes a TempHome, which moves the home, cache, state and download folders into a
// throwaway tree, and then builds the application, so the commands work on that tree. The test
// with root's folders runs the built program as another user instead, and the redaction and disk
// access checks call their functions directly.
TEST(SaveTextFile, WritesReplacesAndCancels)
{
    qt::TempHome home;
    fs::path target = home.root() / "out.txt";
    // The old text is longer than the new one, so a write that did not replace the whole file
    // would leave a tail behind.
    qt::write_file(target, "an older and much longer text that must vanish");
    // Answers for the save dialog, used up one per call in this order: a path, a cancel, a path
    // for empty content, and a path whose folder does not exist. The four calls below depend on
    // that order.
    auto app = std::make_shared<HeadlessApplication>(std::vector<std::string> { target.string(), "cancel",
        (home.root() / "empty.txt").string(), (home.root() / "missing/dir/x.txt").string() });

    EXPECT_EQ(call_command(app, "save_text_file_native",
                  { { "suggestedName", "t.txt" }, { "content", "yeni içerik" } }),
        json({ { "ok", target.string() } }));
    EXPECT_EQ(qt::read_file(target), "yeni içerik");
    // A cancelled dialog is no error: the answer is ok with null, where a save gives the path.
    EXPECT_EQ(
        call_command(app, "save_text_file_native", { { "suggestedName", "t.txt" }, { "content", "x" } }),
        json({ { "ok", nullptr } }));
    EXPECT_EQ(
        call_command(app, "save_text_file_native", { { "suggestedName", "e.txt" }, { "content", "" } })["ok"],
        (home.root() / "empty.txt").string());
    // Empty content still makes a file, of zero bytes.
    EXPECT_EQ(fs::file_size(home.root() / "empty.txt"), 0u);
    EXPECT_EQ(
        call_command(app, "save_text_file_native", { { "suggestedName", "x.txt" }, { "content", "x" } }),
        json({ { "err", "KQZ::FILE_WRITE_FAILED::No such file or directory (os error 2)" } }));
    // The dialog was preset with the suggested name each time; no temporary file is left.
    int leftovers = 0;
    // Each comparison adds 1 for a name holding the mark of a temporary file, so zero means that
    // the cancelled and failed saves left none here either.
    for (const auto& entry : fs::directory_iterator(home.root()))
        leftovers += entry.path().filename().string().find(".quarnel-") != std::string::npos;
    EXPECT_EQ(leftovers, 0);
}

TEST(OpenLogFolder, CreatesItThenOpensIt)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    EXPECT_EQ(call_command(app, "open_log_folder"), json({ { "ok", nullptr } }));
    fs::path logs = home.state_home() / "com.quarnel.app";
    EXPECT_TRUE(fs::is_directory(logs));
    // The opener records its calls, so no file manager starts. The folder did not exist before the
    // command, which has to make it before opening it.
    EXPECT_EQ(app->recording_opener().opened(), std::vector<std::string> { "open:" + logs.string() });
}

TEST(StorageBreakdown, CategoriesLinksAndClearing)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    // The thumbnails lie under "quarnel" and the crash reports under "Quarnel". On a
    // case-sensitive file system these are two folders.
    fs::path thumbs = home.cache_home() / "quarnel/thumbnails";
    fs::path crash = home.cache_home() / "Quarnel/crashreports";
    fs::path logs = home.state_home() / "com.quarnel.app";
    fs::path kept = home.cache_home() / "quarnel/kept";
    qt::write_file(thumbs / "a.jpg", std::string(1000, 'a'));
    qt::write_file(thumbs / "sub/b.jpg", std::string(24, 'b'));
    qt::write_file(crash / "r.ips", "crash");
    qt::write_file(logs / "quarnel.log", std::string(7, 'l'));
    // The kept listing orders and comparison fingerprints: a category of their own.
    qt::write_file(kept / "listing-orders/order-0.bin", std::string(300, 'o'));
    qt::write_file(kept / "comparison-fingerprints.bin", std::string(200, 'f'));
    // Where an earlier version kept them, beside the thumbnails: counted and cleared with them.
    qt::write_file(home.cache_home() / "quarnel/listing-orders/order-1.bin", std::string(30, 'o'));
    qt::write_file(home.cache_home() / "quarnel/comparison-fingerprints.bin", std::string(20, 'f'));
    fs::path outside = home.root() / "big.bin";
    qt::write_file(outside, std::string(10 << 20, 'x'));
    // The link stands for a file outside the cache: its 10 MB must not be counted, and clearing
    // must remove the link and leave the file it points to.
    fs::create_symlink(outside, thumbs / "link.bin");

    auto breakdown = call_command(app, "get_storage_breakdown")["ok"];
    ASSERT_EQ(breakdown["categories"].size(), 6u);
    // The order is part of the answer: the checks below find a category by its index, so index 0
    // is the thumbnails and 5 the kept orders.
    const char* ids[] = { "thumbnails", "wallpapers", "crash_reports", "scratch", "logs", "kept_orders" };
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(ids[i]);
        const auto& c = breakdown["categories"][i];
        EXPECT_EQ(c["id"], ids[i]);
        std::vector<std::string> keys;
        for (auto it = c.begin(); it != c.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys,
            (std::vector<std::string> {
                "file_count", "id", "name", "path", "size_bytes", "unreadable" })); // json sorts
        EXPECT_EQ(c["unreadable"], json::array());
    }
    EXPECT_EQ(breakdown["categories"][0]["size_bytes"], 1024); // the 10 MB behind the link is not counted
    EXPECT_EQ(breakdown["categories"][0]["file_count"], 2);
    // 300 and 200 bytes from the kept folder plus 30 and 20 from the older places make 550, in
    // four files.
    EXPECT_EQ(breakdown["categories"][5]["size_bytes"], 550);
    EXPECT_EQ(breakdown["categories"][5]["file_count"], 4);
    EXPECT_EQ(breakdown["categories"][5]["name"], "Listing Orders & Comparison Fingerprints");
    // In all 1024 + 5 + 7 + 550 = 1586 bytes, in 2 + 1 + 1 + 4 = 8 files. The logs are part of
    // these totals although clearing leaves them alone.
    EXPECT_EQ(breakdown["total_cache_bytes"], 1024 + 5 + 7 + 550);
    EXPECT_EQ(breakdown["total_cache_files"], 8);

    // Parsing sorts the keys, so the order in which they are written, id before name before path,
    // can only be seen in the raw text.
    auto raw = qt::call(app, "get_storage_breakdown");
    EXPECT_TRUE(
        raw.text.starts_with(R"({"categories":[{"id":"thumbnails","name":"Photo Thumbnails","path":")"))
        << raw.text;

    auto cleared = call_command(app, "clear_app_cache");
    ASSERT_TRUE(cleared.contains("ok")) << cleared;
    // The totals above without the log file: 8 - 1 = 7 files and 1586 - 7 = 1579 bytes. The
    // removed link adds nothing to either number.
    EXPECT_EQ(cleared["ok"]["message"], "Cleared 7 files (1579 bytes).");
    EXPECT_EQ(cleared["ok"]["success"], true);
    EXPECT_EQ(cleared["ok"]["not_removed"], json::array());
    EXPECT_FALSE(fs::exists(fs::symlink_status(thumbs / "link.bin")));
    EXPECT_FALSE(fs::exists(kept / "listing-orders"));
    EXPECT_FALSE(fs::exists(kept / "comparison-fingerprints.bin"));
    EXPECT_FALSE(fs::exists(home.cache_home() / "quarnel/listing-orders/order-1.bin"));
    EXPECT_FALSE(fs::exists(home.cache_home() / "quarnel/comparison-fingerprints.bin"));
    EXPECT_EQ(fs::file_size(outside), 10u << 20);
    // The thumbnails folder itself stays; what was in it goes.
    EXPECT_TRUE(fs::is_directory(thumbs));
    EXPECT_TRUE(fs::exists(logs / "quarnel.log")); // logs are never cleared
    // A second run finds nothing and still succeeds, so clearing can be repeated.
    EXPECT_EQ(call_command(app, "clear_app_cache")["ok"]["message"], "Cleared 0 files (0 bytes).");
}

// After one run as root with the same home (sudo -E), the cache folders are
// root's. As the user again: thumbnails are still answered (not cached), the
// breakdown says what it could not read, and Clear Cache what it could not
// remove, and why, rather than a success over files that stay.
TEST(StorageBreakdown, CacheFoldersOfRootAfterASudoRunAreNamedNotCleared)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the folders root's and run as another user";
    qt::TempHome home;
    fs::path thumbs = home.cache_home() / "quarnel/thumbnails";
    fs::path kept = home.cache_home() / "quarnel/kept/listing-orders";
    // Written as root and left out of the ownership change below, so both folders stay root's. The
    // thumbnails are then closed to others altogether, while the kept folder keeps its mode: its
    // file can be counted but not removed.
    qt::write_file(thumbs / "a.jpg", std::string(1000, 'a'));
    qt::write_file(kept / "order-0.bin", std::string(100, 'o'));
    fs::permissions(thumbs, fs::perms::owner_all, fs::perm_options::replace); // root's, closed
    // The rest of the home is the user's.
    for (const auto& path : { home.root(), home.home(), home.cache_home(), home.cache_home() / "quarnel",
             home.runtime(), home.tmp(), home.state_home(), home.data_home() }) {
        fs::create_directories(path);
        // This changes the one folder and nothing below it, which is what leaves the thumbnails
        // and the kept orders with root.
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    }
    fs::permissions(home.runtime(), fs::perms::owner_all, fs::perm_options::replace);
    auto generated = qt::generate_backups({ { "preset", "photos" } }, home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    // The backup was generated as root too. It is handed over whole, so that the thumbnail request
    // does not fail on the backup itself.
    ASSERT_EQ(
        std::system(fmt::format("chown -R 65534:65534 '{}'", (home.root() / "gen").string()).c_str()), 0);
    const auto& backup = generated->backups.front();
    const auto* photo = backup.find_file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.JPG");
    ASSERT_NE(photo, nullptr);

    // Three requests, one per line, for a single batch run. The answers are matched to them by
    // position below.
    std::string input;
    for (const auto& line : { qt::call_line("get_photo_thumbnail",
                                  { { "backupPath", backup.path.string() }, { "fileId", photo->file_id } }),
             qt::call_line("get_storage_breakdown", json::object()),
             qt::call_line("clear_app_cache", json::object()) })
        input += line + "\n";
    // Root passes permission checks, so the program has to run under another user and group id and
    // without root's extra groups for the closed folders to matter.
    auto run = qt::run_program("/usr/bin/setpriv",
        { "--reuid=65534", "--regid=65534", "--clear-groups", qt::built_program("quarnel-invoke").string(),
            "--batch" },
        input);
    std::vector<json> lines;
    for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
        // Parsing without exceptions turns a line that is not JSON into a discarded value, which
        // is no object and is skipped. Event lines are skipped as well, leaving the answers.
        auto parsed = json::parse(run.out.substr(at, end - at), nullptr, false);
        if (parsed.is_object() && !parsed.contains("event")) lines.push_back(std::move(parsed));
    }
    ASSERT_EQ(lines.size(), 3u) << run.out << run.err;
    // The thumbnail cannot be stored in root's folder, but the picture is still made and returned.
    EXPECT_TRUE(
        lines[0].contains("ok") && lines[0]["ok"].get<std::string>().starts_with("data:image/jpeg;base64,"))
        << lines[0];
    auto categories = lines[1]["ok"]["categories"];
    ASSERT_EQ(categories[0]["id"], "thumbnails");
    ASSERT_EQ(categories[0]["unreadable"].size(), 1u) << categories[0];
    EXPECT_NE(categories[0]["unreadable"][0].get<std::string>().find(thumbs.string()), std::string::npos);
    EXPECT_NE(categories[0]["unreadable"][0].get<std::string>().find("Permission denied"), std::string::npos);
    const auto& cleared = lines[2]["ok"];
    // A partial clearing is an ok answer with success false and a message, not an err.
    EXPECT_EQ(cleared["success"], false) << lines[2];
    auto message = cleared["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("Cleared 0 files (0 bytes). Could not remove everything: ")) << message;
    EXPECT_NE(message.find(thumbs.string()), std::string::npos) << message;
    // The message names the category's folder, "kept", and not the "listing-orders" folder below
    // it that holds the file.
    EXPECT_NE(
        message.find(kept.parent_path().string() + ": 1 files remain (Permission denied"), std::string::npos)
        << message;
    EXPECT_TRUE(fs::exists(thumbs / "a.jpg"));
    EXPECT_TRUE(fs::exists(kept / "order-0.bin"));
}

TEST(ClearAppCache, Refusals)
{
    struct Case {
        const char* name;
        std::function<void(qt::TempHome&)> prepare;
        std::string error; // a prefix
    };
    // Each case makes the thumbnails folder something that must not be cleared, and the whole
    // command has to fail with the given start of a message.
    const Case cases[] = {
        { "category is a link to a system folder",
            [](qt::TempHome& h) {
                // The refusal names /usr, so the check looks at where the link leads and not just
                // at the path inside the cache.
                fs::create_directories(h.cache_home() / "quarnel");
                fs::create_directory_symlink("/usr", h.cache_home() / "quarnel/thumbnails");
            },
            "Cannot target root system path: /usr" },
        { "category is a link to a folder of ours",
            [](qt::TempHome& h) {
                fs::create_directories(h.cache_home() / "quarnel");
                // The target lies inside our own cache, so no system path is involved: being a
                // link is reason enough to refuse.
                fs::create_directories(h.cache_home() / "Quarnel/elsewhere");
                qt::write_file(h.cache_home() / "Quarnel/elsewhere/keep.txt", "keep");
                fs::create_directory_symlink(
                    h.cache_home() / "Quarnel/elsewhere", h.cache_home() / "quarnel/thumbnails");
            },
            "Refusing to clear a cache folder that is a symbolic link: " },
        { "a home under a Backup folder",
            [](qt::TempHome& h) {
                fs::path home = h.root() / "Backup/user";
                h.set_env("HOME", home.string());
                // Without this variable the cache folder falls back to .cache under HOME, which
                // puts it below a folder named Backup.
                h.set_env("XDG_CACHE_HOME", std::nullopt);
                fs::create_directories(home / ".cache/quarnel/thumbnails");
            },
            "Refusing to delete backup path: operation aborted" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempHome home;
        // The environment and the links have to be in place before the application is made and the
        // command runs.
        c.prepare(home);
        auto app = std::make_shared<HeadlessApplication>();
        auto answer = qt::call(app, "clear_app_cache");
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.text.starts_with(c.error)) << answer.text;
    }
}

TEST(RedactLogText, MarkersInOrder)
{
    qt::TempHome home;
    const std::string h = home.home().string();
    struct Case {
        std::string in;
        std::string out;
    };
    // The pairs show where each pattern stops. Any home path gets the same /Users/ marker,
    // whatever it began with. Forty hex digits are taken for a device id, but 64 are left whole,
    // not cut after the fortieth. Ten digits in a row count as a phone number even after "bytes",
    // while the number grouped as +90 532 123 45 67 stays. The dates and times that open a log
    // line must come through unchanged.
    const Case cases[] = {
        { h + "/Library/Logs/x", "/Users/[REDACTED]/Library/Logs/x" },
        { "/Users/alice/Library/Logs/x", "/Users/[REDACTED]/Library/Logs/x" },
        { "at /home/bob_1/ now", "at /Users/[REDACTED]/ now" },
        { "mail a.b+tag@example.co.uk!", "mail [REDACTED_EMAIL]!" },
        { "id " + std::string(40, 'a') + " end", "id [REDACTED_UDID] end" },
        { "id " + std::string(64, 'b') + " end", "id " + std::string(64, 'b') + " end" },
        { "dev 00008030-001A2B3C4D5E6F70 x", "dev [REDACTED_UDID] x" },
        { "call (555) 123-4567 or +1 555-123-4567", "call [REDACTED_PHONE] or [REDACTED_PHONE]" },
        { "bytes 1234567890", "bytes [REDACTED_PHONE]" },
        { "tr +90 532 123 45 67", "tr +90 532 123 45 67" },
        { "[2026-12-15][21:45:46][quarnel_lib][INFO] started",
            "[2026-12-15][21:45:46][quarnel_lib][INFO] started" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(housekeeping::redact_log_text(c.in), c.out);
    }
}

TEST(ExportDiagnostics, ZipWithRedactedLogsAndSortedInfo)
{
    qt::TempHome home;
    fs::create_directories(home.downloads());
    fs::path logs = home.state_home() / "com.quarnel.app";
    // One line with a home path, a mail address and a 40-digit id, so that a single log shows all
    // three replacements in the bundle.
    qt::write_file(logs / "quarnel.log",
        "[2026-12-15][10:00:00][quarnel_lib][INFO] " + home.home().string() + "/x owner me@example.com udid "
            + std::string(40, 'c') + "\n");
    qt::write_file(logs / "broken.log", "\xff\xfe not utf-8");
    fs::path crash = home.cache_home() / "Quarnel/crashreports";
    // Two reports with the same file name at different depths. Both belong at crash_reports/a.ips
    // in the bundle, and the check below expects the nested one there.
    qt::write_file(crash / "a.ips", "top");
    qt::write_file(crash / "dev1/a.ips", "nested");
    auto app = std::make_shared<HeadlessApplication>();

    auto result = call_command(app, "export_diagnostics");
    ASSERT_TRUE(result.contains("ok")) << result;
    fs::path bundle = result["ok"]["bundle_path"].get<std::string>();
    EXPECT_EQ(bundle.parent_path(), home.downloads());
    EXPECT_TRUE(bundle.filename().string().starts_with("Quarnel_Diagnostics_"));
    EXPECT_EQ(result["ok"]["size_bytes"], fs::file_size(bundle));

    // With -p unzip writes the entry's bytes to its output, and it exits with a status other than
    // zero when the archive has no such entry.
    auto unzip = [&](const std::string& entry) {
        return qt::run_program("/usr/bin/unzip", { "-p", bundle.string(), entry });
    };
    auto info_text = unzip("system_info.json").out;
    auto info = json::parse(info_text);
    EXPECT_EQ(info["app_name"], "Quarnel");
    EXPECT_EQ(info["os"], "linux");
    // Keys in byte order, as written (not as parsed).
    std::vector<std::size_t> at;
    // Collects where each key stands in the raw text; rising positions mean that the keys were
    // written in this order.
    for (const char* key : { "\"app_name\"", "\"app_version\"", "\"arch\"", "\"full_disk_access\"", "\"os\"",
             "\"storage_breakdown\"", "\"timestamp\"" })
        at.push_back(info_text.find(key));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << info_text;
    EXPECT_NE(info_text.find("\n  \"app_name\""), std::string::npos); // two-space indentation
    EXPECT_EQ(unzip("logs/quarnel.log").out,
        "[2026-12-15][10:00:00][quarnel_lib][INFO] /Users/[REDACTED]/x owner [REDACTED_EMAIL] udid "
        "[REDACTED_UDID]\n");
    EXPECT_NE(unzip("logs/broken.log").exit_status, 0); // not UTF-8: left out
    EXPECT_EQ(unzip("crash_reports/a.ips").out, "nested");

    // A second bundle in the same second gets a name of its own instead of merging.
    auto again = call_command(app, "export_diagnostics");
    ASSERT_TRUE(again.contains("ok")) << again;
    // The two exports follow each other directly, so a name made from the time alone could be the
    // same for both.
    EXPECT_NE(again["ok"]["bundle_path"], result["ok"]["bundle_path"]);
    // No staging folder is left in the scratch root.
    for (const auto& entry : fs::directory_iterator(*scratch_root()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("kqz_diagnostics_staging_"))
            << entry.path();
}

// Nothing on Linux makes the download folder: the bundle makes it. A folder
// that cannot be made still ends in zip's exit code.
TEST(ExportDiagnostics, MissingDownloadsFolder)
{
    struct Case {
        const char* name;
        bool file_in_its_place;
    };
    // With nothing at the download path the command makes the folder. With a plain file there it
    // cannot, and the error that reaches the caller is zip's exit status.
    const Case cases[] = { { "Missing", false }, { "AFileInItsPlace", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempHome home;
        if (c.file_in_its_place) qt::write_file(home.downloads(), "not a folder");
        auto app = std::make_shared<HeadlessApplication>();
        auto result = call_command(app, "export_diagnostics");
        if (c.file_in_its_place) {
            ASSERT_TRUE(result.contains("err")) << result;
            EXPECT_TRUE(result["err"].get<std::string>().starts_with("zip process exited with code: Some("))
                << result;
            continue;
        }
        ASSERT_TRUE(result.contains("ok")) << result;
        fs::path bundle = result["ok"]["bundle_path"].get<std::string>();
        EXPECT_EQ(bundle.parent_path(), home.downloads());
        EXPECT_TRUE(fs::is_regular_file(bundle));
    }
}

TEST(FullDiskAccess, ProbeWithAndWithoutMobileSync)
{
    qt::TempHome home;
    auto status = housekeeping::probe_full_disk_access();
    // A missing MobileSync folder is not taken for missing access: has_access holds before and
    // after the folder is made, and mobilesync_exists alone tells the two states apart.
    EXPECT_TRUE(status.has_access);
    EXPECT_FALSE(status.mobilesync_exists);
    fs::create_directories(home.data_home() / "MobileSync/Backup/x");
    status = housekeeping::probe_full_disk_access();
    EXPECT_TRUE(status.has_access);
    EXPECT_TRUE(status.mobilesync_exists);
    EXPECT_FALSE(status.permission_denied);
}
