// An encrypted backup read as a user's machine meets it, by the program
// itself (quarnel-invoke --batch): a camera roll bigger than the scratch area
// (a small RAM file system as the runtime folder) listed and exported whole,
// byte for byte as its plain twin, while the scratch area stays nearly empty;
// a scratch area too small for the index failing with its code; and, as a
// regular user, files that are there and cannot be read failing with their
// name and reason, never read as absent.
#include "backupgen.h"
#include "batch_runs.h"
#include "build_paths.h"
#include "temp_home.h"

#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace streamed_decryption_test {

namespace fs = std::filesystem;
namespace qt = quarnel::testing;
using nlohmann::json;

// 40 files of 256 KiB are 10,240 KiB, well above the 6 MiB area of the roll test. One file is
// small beside that area, so holding one file at a time can be told from holding the roll.
constexpr int roll_files = 40;
constexpr std::uint64_t roll_file_bytes = 256 * 1024; // 10 MiB in all
// Used both to generate the encrypted backups and to unlock them.
constexpr const char* password = "pw";

// The two rolls differ only in folder and encryption, which lets the tests compare file IDs and
// exported bytes one to one.
json roll_backup(const char* folder, bool encrypted)
{
    json backup = { { "folder", folder },
        { "bulk", { { "count", roll_files }, { "store", true }, { "size", roll_file_bytes } } } };
    if (encrypted) backup["encryption"] = { { "password", password } };
    return backup;
}

// Shared by the tests through the key "streamed-roll", so they only read from it. The callback
// supplies the description.
const qt::GeneratedBackups& rolls()
{
    return qt::generated_once("streamed-roll", [] {
        return json { { "backups", json::array({ roll_backup("plain", false), roll_backup("enc", true) }) } };
    });
}

// Uses the found pointer directly, so the folder must be "plain" or "enc".
fs::path roll_path(const char* folder)
{
    return rolls().find(folder)->path;
}

// Binary, so no byte is translated. A file that cannot be opened reads as empty, which is why the
// callers also check sizes or counts.
std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below `folder`, by its name, with its bytes.
std::map<std::string, std::string> files_in(const fs::path& folder)
{
    // Keyed by file name alone, because the exports being compared lie in different folders. Two
    // files of one name would share an entry, and the check for 40 entries would show it.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = read_all(entry.path());
    return files;
}

// Block counts are in units of f_frsize: 1,536 blocks of 4,096 bytes with 1,500 free are 36 used,
// or 147,456 bytes. A failed statvfs gives 0, the same as an empty mount, so this is meaningful
// only once the mount has succeeded.
std::uint64_t used_bytes(const fs::path& mount)
{
    struct statvfs info { };
    if (::statvfs(mount.c_str(), &info) != 0) return 0;
    return (info.f_blocks - info.f_bfree) * info.f_frsize;
}

// A RAM file system of `bytes` mounted on the run tree's runtime folder for
// the object's life; mounted() is false where the machine cannot mount.
class SmallRuntimeFolder {
public:
    // The folder must already exist, and the mount must come before the program starts, so that
    // the program's files land on it.
    SmallRuntimeFolder(const fs::path& folder, std::uint64_t bytes)
        : m_folder(folder)
    {
        auto options = fmt::format("size={},mode=0700", bytes);
        // A failed mount is only remembered, leaving the test to skip itself.
        m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // The lazy unmount detaches the folder even if something still has a file open there. Objects
    // declared before this one, such as the run tree, are destroyed afterwards and find an
    // ordinary folder again.
    ~SmallRuntimeFolder()
    {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    fs::path m_folder;
    bool m_mounted = false;
};

// The most the mount held while `work` ran, sampled every millisecond.
template<typename Work> std::uint64_t peak_use_during(const fs::path& mount, Work work)
{
    // Both values are shared between the sampling thread and the caller, hence atomic. The peak
    // starts at the present use, so it is right even if the work ends before the first sample.
    std::atomic<bool> done { false };
    std::atomic<std::uint64_t> peak { used_bytes(mount) };
    std::thread sampler([&] {
        while (!done.load()) {
            auto now = used_bytes(mount);
            // Only this thread writes the peak while it runs, so a separate load and store lose no
            // update.
            if (now > peak.load()) peak.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The work stays on the calling thread; only the measuring runs beside it.
    work();
    done.store(true);
    sampler.join();
    // One more reading after the join takes in growth since the last sample.
    return std::max(peak.load(), used_bytes(mount));
}

// Sends one call and waits for its answer before returning, so calls and answers pair up by order
// alone. A missing answer throws and thereby fails the test; otherwise the result holds "ok", or
// "err" and possibly "code".
json ask(qt::ChildProcess& child, const std::string& name, const json& payload)
{
    child.write_line(qt::call_line(name, payload));
    auto answer = qt::next_answer(child);
    if (!answer) throw std::runtime_error(name + ": no answer");
    return *answer;
}

// Owns one folder per process, named by its ID so that parallel runs do not meet. Run trees and
// backup copies go below it and disappear with it.
class StreamedDecryption : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_base = fs::temp_directory_path() / fmt::format("quarnel-streamed-{}", ::getpid());
        fs::create_directories(m_base);
        // Set explicitly because the umask may have narrowed the new folder. Other users need to
        // read and enter it, as one test runs the program under another user ID.
        fs::permissions(m_base,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec);
    }
    void TearDown() override
    {
        // With an error code the removal does not throw, so a leftover file cannot fail a test
        // that has passed.
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }
    fs::path m_base;
};

TEST_F(StreamedDecryption, RollBiggerThanTheScratchAreaIsListedAndExportedWholeAsItsPlainTwin)
{
    // Checked first, since roll_path uses the pointer without a test.
    ASSERT_NE(rolls().find("enc"), nullptr);
    qt::DialogRunTree tree(m_base, "roll");
    constexpr std::uint64_t area_bytes = 6ull << 20; // smaller than the 10 MiB roll
    // Declared after the tree and before the child, so the child is gone before the unmount and
    // the tree is removed after it.
    SmallRuntimeFolder runtime(tree.root() / "run", area_bytes);
    if (!runtime.mounted()) GTEST_SKIP() << "this machine cannot mount a tmpfs here (needs root)";
    const fs::path run = tree.root() / "run";
    {
        // One destination per line, plain first, in the order in which the two single exports
        // below are made. The inner block closes the stream, so the lines are on disk before the
        // program starts.
        std::ofstream dialogs(tree.dialogs());
        dialogs << (tree.out() / "single-plain.JPG").string() << "\n"
                << (tree.out() / "single-enc.JPG").string() << "\n";
    }
    auto child = tree.start();
    auto unlocked = ask(*child, "unlock_encrypted_backup",
        { { "backupPath", roll_path("enc").string() }, { "password", password },
            { "saveToKeychain", false } });
    ASSERT_TRUE(unlocked.contains("ok")) << unlocked.dump();
    // The baseline for every later limit: what the unlock leaves in the area is allowed, and only
    // growth beyond it is judged.
    const auto after_unlock = used_bytes(run);

    json listed;
    // Only the encrypted listing is sampled; the plain one needs no decryption and runs outside
    // the measurement.
    auto listing_peak = peak_use_during(run, [&] {
        listed = ask(*child, "get_backup_photos", { { "backupPath", roll_path("enc").string() } });
    });
    auto plain_listed = ask(*child, "get_backup_photos", { { "backupPath", roll_path("plain").string() } });
    ASSERT_TRUE(listed.contains("ok")) << listed.dump().substr(0, 400);
    ASSERT_TRUE(plain_listed.contains("ok")) << plain_listed.dump().substr(0, 400);
    // Asserted before the loop, so a short or empty list cannot pass by comparing nothing.
    ASSERT_EQ(listed["ok"].size(), std::size_t(roll_files));
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < listed["ok"].size(); ++i) {
        EXPECT_EQ(listed["ok"][i]["fileSize"], roll_file_bytes);
        // Also fixes the order: entry i must be the same file in both listings, so one list of IDs
        // serves both backups.
        EXPECT_EQ(listed["ok"][i]["fileId"], plain_listed["ok"][i]["fileId"]);
        EXPECT_EQ(listed["ok"][i]["fileSize"], plain_listed["ok"][i]["fileSize"]);
        ids.push_back(listed["ok"][i]["fileId"]);
    }

    // One way of exporting many files. Its run function takes the backup's folder name and the
    // output folder, so the plain and the encrypted export differ in nothing else.
    struct Export {
        const char* name;
        std::function<json(const char*, const fs::path&)> run;
    };
    // The functions hold child and ids by reference; both outlive this array.
    const Export exports[] = {
        { "bulk",
            [&](const char* folder, const fs::path& out) {
                return ask(*child, "bulk_export_backup_files",
                    { { "backupPath", roll_path(folder).string() }, { "fileIds", ids },
                        { "outputDir", out.string() } });
            } },
        { "photo",
            [&](const char* folder, const fs::path& out) {
                // Created first, because the call is handed this folder as an existing export
                // folder to reuse.
                fs::create_directories(out);
                return ask(*child, "export_photos_to_disk",
                    { { "backupPath", roll_path(folder).string() }, { "fileIds", ids },
                        { "outputDir", out.string() }, { "reuseExportDir", out.string() } });
            } },
    };
    std::map<std::string, std::uint64_t> peaks;
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        auto plain_out = tree.out() / fmt::format("{}-plain", e.name);
        auto enc_out = tree.out() / fmt::format("{}-enc", e.name);
        auto plain = e.run("plain", plain_out);
        json encrypted;
        // The plain export has already run, so the peak belongs to the encrypted one.
        peaks[e.name] = peak_use_during(run, [&] { encrypted = e.run("enc", enc_out); });
        ASSERT_TRUE(plain.contains("ok")) << plain.dump();
        ASSERT_TRUE(encrypted.contains("ok")) << encrypted.dump();
        // The default of -1 makes an answer without a count fail as well.
        EXPECT_EQ(encrypted["ok"].value("failedCount", -1), 0) << encrypted.dump();
        auto expected = files_in(plain_out);
        auto got = files_in(enc_out);
        // Without this check two empty folders would count as equal.
        EXPECT_EQ(expected.size(), std::size_t(roll_files));
        EXPECT_EQ(got.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not megabytes
        // of file content.
        EXPECT_TRUE(got == expected) << "the decrypted export differs from its plain twin's";
    }
    // Plain before encrypted, to match the order of the dialog lines. An ASSERT in this function
    // leaves only the function; the reads below still run and fail on their own.
    peaks["single"] = peak_use_during(run, [&] {
        auto plain = ask(*child, "export_backup_file",
            { { "backupPath", roll_path("plain").string() }, { "fileId", ids.front() } });
        auto encrypted = ask(*child, "export_backup_file",
            { { "backupPath", roll_path("enc").string() }, { "fileId", ids.front() } });
        ASSERT_TRUE(plain.contains("ok")) << plain.dump();
        ASSERT_TRUE(encrypted.contains("ok")) << encrypted.dump();
    });
    auto single = read_all(tree.out() / "single-enc.JPG");
    EXPECT_EQ(single.size(), roll_file_bytes);
    EXPECT_EQ(single, read_all(tree.out() / "single-plain.JPG"));

    // Nothing of the roll went through the scratch area: it holds the index
    // and what the unlock made, at most one file's size above that.
    std::cout << fmt::format(
        "[ scratch  ] after unlock {} B; peak while listing {} B, bulk {} B, photo {} B, "
        "single {} B; area {} B; roll {} B\n",
        after_unlock, listing_peak, peaks["bulk"], peaks["photo"], peaks["single"], area_bytes,
        roll_files * roll_file_bytes);
    // 64 KiB is a quarter of one roll file, so the listing may not put even a single decrypted
    // file into the area.
    EXPECT_LE(listing_peak, after_unlock + 64 * 1024);
    // An export may hold one file, 262,144 bytes, above the baseline. Holding two at once would
    // already break the limit.
    for (const auto& [name, peak] : peaks)
        EXPECT_LE(peak, after_unlock + roll_file_bytes) << name;
    // The end of input lets the batch program finish, and waiting for it comes before the unmount.
    child->close_input();
    child->wait();
}

TEST_F(StreamedDecryption, ScratchAreaTooSmallForTheIndexFailsWithItsCode)
{
    ASSERT_NE(rolls().find("enc"), nullptr);
    qt::BatchRunTree tree(m_base, "tiny");
    // 65,536 bytes, less than the index needs, so the unlock itself has to fail.
    SmallRuntimeFolder runtime(tree.root() / "run", 64 * 1024);
    if (!runtime.mounted()) GTEST_SKIP() << "this machine cannot mount a tmpfs here (needs root)";
    auto child = tree.start();
    auto unlocked = ask(*child, "unlock_encrypted_backup",
        { { "backupPath", roll_path("enc").string() }, { "password", password },
            { "saveToKeychain", false } });
    ASSERT_TRUE(unlocked.contains("err")) << unlocked.dump();
    EXPECT_EQ(unlocked.value("code", ""), "SCRATCH_AREA_FULL") << unlocked.dump();
    // The text must name the scratch area as well, so the user learns which place is full.
    EXPECT_NE(unlocked["err"].get<std::string>().find("kqz_scratch"), std::string::npos) << unlocked.dump();
    // Nothing is left of the session that could not be made.
    auto listed = ask(*child, "is_backup_unlocked", { { "backupPath", roll_path("enc").string() } });
    // The default is true, so an error in place of an answer fails here. The question goes to the
    // same process, which shows that it still serves calls after the failure.
    EXPECT_EQ(listed.value("ok", true), false);
    child->close_input();
    child->wait();
}

// --- files that are there and cannot be read, as a regular user ------------

const qt::GeneratedBackups& message_backups()
{
    // A key of its own keeps these backups apart from the rolls.
    return qt::generated_once("streamed-unreadable", [] {
        // The newest message lives in the WAL only.
        json sms = json::parse(R"({"app": "sms", "chats": [{"identifier": "+905551112233", "service": "SMS",
            "handles": ["+905551112233"], "messages": [
              {"text": "eski", "date": 732000000, "fromMe": false, "handle": "+905551112233"},
              {"text": "yeni", "date": 732000100, "fromMe": true, "handle": "+905551112233", "wal": true}]}]})");
        json whatsapp = json::parse(R"({"app": "whatsapp", "chats": [{"jid": "905551112233@s.whatsapp.net",
            "name": "Ayşe", "messages": [{"text": "eski", "date": 732000000, "fromMe": false},
              {"text": "yeni", "date": 732000100, "fromMe": true, "wal": true}]}]})");
        json addressbook = json::parse(R"({"app": "addressbook", "people": [
            {"first": "Ayşe", "last": "Yılmaz", "phones": ["+90 555 111 22 33"]},
            {"first": "Mehmet", "last": "Demir", "phones": ["+90 555 444 55 66"], "wal": true}]})");
        json notes = json::parse(R"({"app": "notestore"})");
        // An explicit empty array, so that the apps can be appended one by one.
        json plain = { { "folder", "plain" }, { "apps", json::array() } };
        for (const auto* app : { &sms, &whatsapp, &addressbook, &notes })
            plain["apps"].push_back(*app);
        // Copied once the apps are in, so both backups hold the same messages and contacts and
        // differ only in folder and encryption.
        json encrypted = plain;
        encrypted["folder"] = "enc";
        encrypted["encryption"] = { { "password", password } };
        json tree = { { "backups", json::array() } };
        tree["backups"].push_back(plain);
        tree["backups"].push_back(encrypted);
        return tree;
    });
}

// Finds a file in either layout: ID "ab12" is looked for at "ab/ab12" first and otherwise directly
// in the copy. It has to be called while the copy is still readable, because it asks whether the
// file exists.
fs::path stored_in(const fs::path& copy, const std::string& file_id)
{
    auto hashed = copy / file_id.substr(0, 2) / file_id;
    return fs::exists(hashed) ? hashed : copy / file_id;
}

// Matches the end of the path, so "sms.db" finds the database whatever folder it lies in. The
// pointer refers into the backup and is null when nothing matches.
const qt::GeneratedDatabase* database_of(const qt::GeneratedBackup& b, std::string_view file_name)
{
    for (const auto& db : b.databases)
        if (db.relative_path.ends_with(file_name)) return &db;
    return nullptr;
}

// A store of the backup, and the calls that read it.
struct Store {
    const char* file; // the database's file name
    // The path is left out because each case works on its own copy and adds it when calling.
    std::vector<std::pair<const char*, json>> calls; // beside backupPath
};

// get_unified_contact_summary stands under both sms.db and AddressBook.sqlitedb: it must fail when
// either one is unreadable, and not answer from the other alone.
const Store stores[] = {
    { "sms.db",
        { { "list_sms_conversations", json::object() },
            { "get_sms_messages", { { "chatIdentifier", "+905551112233" }, { "limit", 50 } } },
            { "get_unified_contact_summary", json::object() } } },
    { "ChatStorage.sqlite",
        { { "get_available_whatsapp_accounts", json::object() },
            { "get_whatsapp_chats", { { "accountType", "standard" } } } } },
    { "AddressBook.sqlitedb",
        { { "get_backup_contacts", json::object() }, { "get_unified_contact_summary", json::object() } } },
    { "NoteStore.sqlite", { { "get_backup_notes", json::object() } } },
};

// What a case makes unreadable in a copy of the backup: the store itself,
// its log, the store folder that holds it, or the backup's Manifest.plist.
enum class Part { Store, Wal, HashFolder, ManifestPlist };
// Manifest.plist is not in this list because it belongs to the whole backup; it is added once per
// kind and not once per store.
constexpr std::pair<Part, const char*> parts[]
    = { { Part::Store, "store" }, { Part::Wal, "-wal" }, { Part::HashFolder, "hash folder" } };

// None when the backup has no such part (a store without a log).
std::optional<fs::path> target_of(
    Part part, const qt::GeneratedBackup& b, const Store& store, const fs::path& copy)
{
    // Decided first, since this part needs no database.
    if (part == Part::ManifestPlist) return copy / "Manifest.plist";
    const auto* db = database_of(b, store.file);
    // A missing database means the description and the store list disagree, so it throws, unlike a
    // missing log, which is an ordinary result.
    if (!db) throw std::runtime_error(std::string("no generated ") + store.file);
    if (part == Part::Wal) {
        auto wal = db->companion_ids.find("-wal");
        if (wal == db->companion_ids.end()) return std::nullopt;
        return stored_in(copy, wal->second);
    }
    auto file = stored_in(copy, db->file_id);
    return part == Part::Store ? file : file.parent_path();
}

TEST_F(StreamedDecryption, AsARegularUserEveryUnreadableFileIsAFailureNamingItAndItsReason)
{
    // Root is needed to switch users, and the switch is needed because permission bits do not stop
    // root from reading.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
    const auto& backups = message_backups();
    struct Case {
        const char* kind; // "plain" or "enc"
        Part part;
        const char* part_name;
        const Store* store; // the Manifest.plist cases read the first store
    };
    // Two kinds, each with four stores times three parts plus one Manifest.plist case: 26 in all.
    std::vector<Case> cases;
    for (const char* kind : { "plain", "enc" }) {
        for (const auto& store : stores)
            for (const auto& [part, name] : parts)
                cases.push_back({ kind, part, name, &store });
        cases.push_back({ kind, Part::ManifestPlist, "Manifest.plist", &stores[0] });
    }
    // n numbers the folders and also advances for skipped cases; run counts only the cases carried
    // out.
    int n = 0;
    int run = 0;
    for (const auto& c : cases) {
        const auto& generated = *backups.find(c.kind);
        SCOPED_TRACE(fmt::format("{} backup, unreadable {} of {}", c.kind, c.part_name, c.store->file));
        auto copy = m_base / fmt::format("backup-{}", n);
        qt::BatchRunTree tree(m_base, fmt::format("user-{}", n++));
        // Each case spoils a fresh copy, because the generated backups are shared and must stay
        // readable.
        fs::copy(generated.path, copy, fs::copy_options::recursive);
        auto target = target_of(c.part, generated, *c.store, copy);
        if (!target) {
            std::cout << fmt::format("[ no case  ] the {} {} has no log\n", c.kind, c.store->file);
            fs::remove_all(copy);
            continue;
        }
        ++run;
        // The copy becomes readable to everyone but keeps its owner, so the other user cannot
        // restore the permission removed below. The run tree changes hands, as the program has to
        // write there. Capital X opens folders without making plain files executable.
        ASSERT_EQ(std::system(fmt::format(
                      "chmod -R a+rX '{}' && chown -R 65534:65534 '{}'", copy.string(), tree.root().string())
                                  .c_str()),
            0);
        // Makes sure the file is there before it is locked, so the failure can only be one of
        // reading.
        ASSERT_TRUE(fs::exists(*target)) << *target;
        fs::permissions(*target, fs::perms::none);
        // A store folder holds other stores' files too: its failure names the
        // folder, whichever of them was met first.
        const std::string named = c.part == Part::ManifestPlist ? "Manifest.plist"
            : c.part == Part::Wal                               ? std::string(c.store->file) + "-wal"
            : c.part == Part::HashFolder                        ? "/" + target->filename().string() + "/"
                                                                : std::string(c.store->file);

        // User and group are both switched and the additional groups dropped, since a group left
        // over from root could still grant access.
        qt::ChildProcess child("/usr/bin/setpriv",
            { "--reuid=65534", "--regid=65534", "--clear-groups",
                qt::built_program("quarnel-invoke").string(), "--batch" },
            tree.root() / "stderr", tree.environment());
        json on = { { "backupPath", copy.string() } };
        const bool encrypted = std::string_view(c.kind) == "enc";
        std::vector<std::pair<std::string, json>> answers;
        auto encrypted_answer = ask(child, "is_backup_encrypted", on);
        if (c.part == Part::ManifestPlist)
            answers.emplace_back("is_backup_encrypted", encrypted_answer);
        else
            EXPECT_EQ(encrypted_answer.value("ok", !encrypted), encrypted) << encrypted_answer.dump();
        if (encrypted) {
            auto unlocked = ask(child, "unlock_encrypted_backup",
                { { "backupPath", copy.string() }, { "password", password }, { "saveToKeychain", false } });
            // Without Manifest.plist the unlock is one of the expected failures. In the other
            // cases it must succeed, so the error has to come from the store calls that follow.
            if (c.part == Part::ManifestPlist)
                answers.emplace_back("unlock_encrypted_backup", unlocked);
            else
                ASSERT_TRUE(unlocked.contains("ok")) << unlocked.dump();
        }
        for (const auto& [name, extra] : c.store->calls) {
            json payload = extra;
            // Added to a copy of the payload, leaving the shared store list unchanged for later
            // cases.
            payload["backupPath"] = copy.string();
            answers.emplace_back(name, ask(child, name, payload));
        }
        for (const auto& [name, answer] : answers) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(answer.contains("err")) << answer.dump();
            auto text = answer["err"].get<std::string>();
            // The user has to be told which file is meant as well as why it could not be read.
            EXPECT_NE(text.find(named), std::string::npos) << answer.dump();
            EXPECT_NE(text.find("Permission denied"), std::string::npos) << answer.dump();
            // A file that is present but locked must not be reported as a store the backup lacks.
            EXPECT_NE(answer.value("code", ""), "STORE_MISSING") << answer.dump();
        }
        child.close_input();
        child.wait();
        fs::permissions(*target, fs::perms::owner_all);
    }
    // Each store without a log takes away two cases, one per kind, so the number run is printed
    // beside the total.
    std::cout << fmt::format("[ cases    ] {} of {} cases ran\n", run, cases.size());
    // A floor, so that the test cannot pass by skipping most of its cases.
    EXPECT_GE(run, 14);
}

} // namespace streamed_decryption_test
