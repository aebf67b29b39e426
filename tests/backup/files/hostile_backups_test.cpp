// Backups as a hostile tester crafts them, through the headless driver:
// property lists nested far beyond any reader, FIFOs where the backup's files
// belong, keybags with absurd iteration counts, a 2 GB index that is no
// database, NUL characters in export names, an index without its table. Each
// call answers an error within seconds, the process stays up, and nothing is
// left in the scratch area.
#include "backup/files/backup_files.h"
#include "backup_files_support.h"
#include "core/sqlite.h"
#include "crafted_plists.h"
#include "generated_backups_suite.h"
#include "temp_home.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <plist/plist.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::backup_files_test;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Sizes three things that have to agree: the generated backup, the ids asked for in the bulk
// export and the highest suffix expected in its output. It has to stay below 100,000 for the
// five-digit folder numbers to keep their width.
constexpr int same_name_count = 16'000;

// Gives the id of a stored file: the SHA-1 of "domain-path" as 40 lowercase hex digits. The result
// has to match the ids in the generated backups, or the exports below would find no row.
std::string file_id(std::string_view domain, std::string_view relative_path)
{
    // Both views are copied by length, so a NUL inside relative_path stays in the text and is
    // hashed with the rest.
    std::string text = std::string(domain) + "-" + std::string(relative_path);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    // The zero padding keeps two digits for each byte: 0x0a gives "0a", not "a". Without it the id
    // could come out shorter than 40 characters.
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

// What one run of the driver left behind. Tests compare the size of answers with the number of
// calls before they index it, and print err when the two differ.
struct Batch {
    int exit_status = -1;
    std::vector<json> answers; // {"ok": ...} or {"err": ...}, in call order
    std::chrono::steady_clock::duration took {};
    std::string err;
};

// One run of the headless driver over `calls`, one after another.
Batch run_batch(const std::vector<qt::BatchCall>& calls)
{
    // A steady clock, so that a change of the system time during the run cannot upset the time
    // limits of the tests.
    auto started = std::chrono::steady_clock::now();
    auto run = qt::run_batch(calls);
    Batch batch { run.exit_status, {}, std::chrono::steady_clock::now() - started, run.err };
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // Parsing with exceptions turned off yields a discarded value for a line that is no JSON.
        // That is not an object, so the check below drops it like any other stray output.
        auto parsed = json::parse(line, nullptr, false);
        // Events are left out because they belong to no call. What remains pairs up by position:
        // answers[i] belongs to calls[i].
        if (parsed.is_object() && !parsed.contains("event")) batch.answers.push_back(std::move(parsed));
    }
    return batch;
}

// Opening a FIFO for reading waits until somebody opens it for writing, and no test does. A reader
// that opens the file without looking at its type would therefore hang, and the time limit of the
// batch would show it.
void replace_with_fifo(const fs::path& file)
{
    // mkfifo fails on a name that exists, so the regular file has to go first.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

// Copies a whole backup to a place that must not hold its files yet: without an overwrite option,
// fs::copy fails on a file that is already there. Tests craft such copies and leave the generated
// backups as they were.
void copy_backup(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
}

// Sets the 4-byte value of a keybag item (DPIC, ITER) in Manifest.plist.
void set_keybag_count(const fs::path& backup, const char* tag, std::uint32_t value)
{
    // The keybag is a run of items: a 4-byte tag, a 4-byte big-endian length, then the value. The
    // function walks them, overwrites the value in a copy of the bytes and writes the manifest
    // back as a binary property list.
    auto path = backup / "Manifest.plist";
    std::string bytes = qt::read_file(path);
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    ASSERT_NE(root, nullptr);
    plist_t keybag = plist_dict_get_item(root, "BackupKeyBag");
    std::uint64_t length = 0;
    const char* data = plist_get_data_ptr(keybag, &length);
    // The pointer refers to memory owned by the keybag node, which is replaced further down, so
    // the edit works on a copy.
    std::string items(data, length);
    bool found = false;
    // The condition makes sure that the 8 header bytes at this position can be read. An item with
    // a 4-byte value moves the position on by 12.
    for (std::size_t at = 0; at + 8 <= items.size();) {
        // Each byte goes through unsigned char first. A plain char of 0x80 or more may be
        // negative, and its sign bits would spill over the other bytes of the length.
        std::uint32_t size = (std::uint32_t(static_cast<unsigned char>(items[at + 4])) << 24)
            | (std::uint32_t(static_cast<unsigned char>(items[at + 5])) << 16)
            | (std::uint32_t(static_cast<unsigned char>(items[at + 6])) << 8)
            | static_cast<unsigned char>(items[at + 7]);
        // The length is checked along with the tag, since the loop below writes exactly four
        // bytes. The walk goes on after a match, so a tag that occurs twice is changed in both
        // places.
        if (items.compare(at, 4, tag) == 0 && size == 4) {
            // Writes the value with its highest byte first: 10,000,001 is 0x00989681 and becomes
            // 00 98 96 81.
            for (int i = 0; i < 4; ++i)
                items[at + 8 + i] = static_cast<char>(value >> (8 * (3 - i)));
            found = true;
        }
        at += 8 + size;
    }
    // A keybag without the tag would otherwise leave the manifest unchanged, and the test would
    // then unlock an ordinary backup.
    ASSERT_TRUE(found) << tag;
    // Setting the key again replaces the old node and frees it, so data must not be used from here
    // on.
    plist_dict_set_item(root, "BackupKeyBag", plist_new_data(items.data(), items.size()));
    char* out = nullptr;
    std::uint32_t out_length = 0;
    plist_to_bin(root, &out, &out_length);
    qt::write_file(path, std::string(out, out_length));
    // The buffer was allocated by libplist, so it is released by the library's own function.
    plist_to_bin_free(out);
    plist_free(root);
}

// Fixture for the tests below. tree() describes the small backups they share, while the costly one
// with many files is made on first use. Tests change copies of these backups, not the generated
// ones.
class HostileBackups : public qt::GeneratedBackupsSuite<HostileBackups> {
public:
    static json tree()
    {
        // The contents differ so that an exported file can be traced back to its source. Three
        // paths end in a.txt and one in a_1.txt, which makes their names collide in a flat export
        // folder. The path with a NUL needs its length of 21 spelled out: built from the literal
        // alone, the string would end after "Library/evil".
        json plain_files = json::array({
            { { "domain", "HomeDomain" }, { "path", "Library/a.txt" }, { "content", "a" } },
            { { "domain", "HomeDomain" }, { "path", "Library/b.txt" }, { "content", "b" } },
            { { "domain", "HomeDomain" }, { "path", std::string("Library/evil\0name.txt", 21) },
                { "content", "evil" } },
            { { "domain", "HomeDomain" }, { "path", "Library/x/a.txt" }, { "content", "x" } },
            { { "domain", "HomeDomain" }, { "path", "Library/y/a_1.txt" }, { "content", "y" } },
            { { "domain", "HomeDomain" }, { "path", "Library/z/a.txt" }, { "content", "z" } },
        });
        // Two readable backups and two with a broken index. "enc" holds the same files as "plain",
        // and its password "pw" is the one the unlock calls pass, so their failures come from the
        // crafted file and not from a wrong password.
        return { { "backups",
            { { { "folder", "plain" }, { "files", plain_files } },
                { { "folder", "no-files-table" }, { "manifestDb", { { "noFilesTable", true } } } },
                { { "folder", "garbage-index" },
                    { "manifestDb", { { "raw", "this is no database at all" } } } },
                { { "folder", "enc" }, { "encryption", { { "password", "pw" } } },
                    { "files", plain_files } } } } };
    }

protected:
    static void TearDownTestSuite()
    {
        // This function hides the base's teardown of the same name, so it has to call it itself.
        // The extra backup lies under s_home's root and is released first.
        s_same_names.reset();
        GeneratedBackupsSuite::TearDownTestSuite();
    }
    // The folder has to be one of the names given in tree(), as the result of the lookup is used
    // directly.
    static fs::path generated_path(std::string_view folder) { return s_backups->find(folder)->path; }
    // The backup of many files of one name, made only for the test that
    // exports them: each test runs in a process of its own.
    static fs::path same_names_path()
    {
        // Made on the first call and kept for later ones, until TearDownTestSuite releases it.
        if (!s_same_names) {
            // The template gives each file a folder of its own, 00000 to 15999, and the same name
            // in all of them. The bulk export test rebuilds these paths to compute the ids, so the
            // two formats have to change together.
            json same_names = { { "count", same_name_count }, { "domain", "CameraRollDomain" },
                { "pathTemplate", "Media/DCIM/{i:05d}/IMG.JPG" }, { "store", true }, { "size", 8 } };
            json tree = { { "backups", { { { "folder", "same-names" }, { "bulk", same_names } } } } };
            auto generated = qt::generate_backups(tree, s_home->root() / "gen-same-names");
            // A fatal gtest assertion can be used only in a function that returns void, so a
            // failed generation is thrown instead.
            if (!generated) throw std::runtime_error(generated.error());
            s_same_names = std::make_unique<qt::GeneratedBackups>(std::move(*generated));
        }
        return s_same_names->find("same-names")->path;
    }
    // Where the listing calls look for backups. Tests put their crafted copies here when the lists
    // have to meet them, and under s_home->root() when a path handed to the call is enough.
    static fs::path system_backups() { return s_home->data_home() / "MobileSync/Backup"; }
    // No decrypted session or copy is left behind in the scratch root.
    static std::vector<fs::path> scratch_leftovers()
    {
        std::vector<fs::path> found;
        std::error_code error;
        // With an error code the iterator does not throw when the folder is missing but starts at
        // its end. A scratch folder that was not created therefore counts as empty.
        for (const auto& entry : fs::directory_iterator(s_home->runtime() / "kqz_scratch", error))
            found.push_back(entry.path());
        return found;
    }

    static inline std::unique_ptr<qt::GeneratedBackups> s_same_names;
};

} // namespace

// Each case is a copy of "plain" with one file overwritten, so that file alone decides the
// outcome. The whole batch runs in one process, so a crash on one property list would also cost
// the answers after it.
TEST_F(HostileBackups, PropertyListsBeyondAnyReaderAreRefusedBeforeParsing)
{
    struct Case {
        const char* folder;
        const char* file;
        std::string bytes;
        bool listed; // still a backup the list shows
    };
    const Case cases[] = {
        { "deep-xml-info", "Info.plist", qt::deep_xml_plist(200'000), false },
        { "deep-binary-info", "Info.plist", qt::deep_binary_plist(80'000), false },
        { "shared-objects-info", "Info.plist", qt::shared_binary_plist(40), false },
        { "deep-xml-manifest", "Manifest.plist", qt::deep_xml_plist(200'000), false },
        // Keys holding a NUL, on which libplist would abort the process.
        { "nul-key-info", "Info.plist", qt::binary_plist_with_nul_key(qt::NulKeyForm::Utf16), false },
        { "nul-key-manifest", "Manifest.plist", qt::binary_plist_with_nul_key(qt::NulKeyForm::WideLength),
            false },
        // Without a readable snapshot state the backup counts as unfinished.
        { "deep-binary-status", "Status.plist", qt::deep_binary_plist(80'000), true },
    };
    // The two lists come first and take answers 0 and 1, which puts the check of cases[i] at
    // answer 2 + i. They still see every crafted folder, because the batch starts after the loop
    // below.
    std::vector<std::pair<std::string, json>> calls
        = { { "list_local_backups", json::object() }, { "list_raw_backup_candidates", json::object() } };
    for (const auto& c : cases) {
        fs::path folder = system_backups() / c.folder;
        copy_backup(generated_path("plain"), folder);
        qt::write_file(folder / c.file, c.bytes);
        calls.push_back({ "check_custom_backup_path", { { "customPath", folder.string() } } });
    }
    auto batch = run_batch(calls);
    EXPECT_LT(batch.took, 30s);
    // Has to be fatal: the checks below index the answers by position, and a process that died
    // midway would have given fewer.
    ASSERT_EQ(batch.answers.size(), calls.size()) << batch.err;
    EXPECT_TRUE(batch.exit_status == 0 || batch.exit_status == 1) << batch.exit_status;

    // Indexing a non-const json object with a missing key adds a null. An error answer therefore
    // fails this check with its text printed, and the loop below does not run on it.
    ASSERT_TRUE(batch.answers[0]["ok"].is_array()) << batch.answers[0];
    std::set<std::string> listed;
    for (const auto& summary : batch.answers[0]["ok"])
        listed.insert(summary["id"].get<std::string>());
    ASSERT_TRUE(batch.answers[1]["ok"].is_array()) << batch.answers[1];
    // The list and the direct check have to agree: a folder is shown exactly when its check
    // answers ok. Here that holds for the damaged Status.plist alone.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].folder);
        EXPECT_EQ(listed.contains(cases[i].folder), cases[i].listed);
        const auto& answer = batch.answers[2 + i];
        EXPECT_EQ(answer.contains("ok"), cases[i].listed) << answer;
    }
    for (const auto& c : cases)
        fs::remove_all(system_backups() / c.folder);
}

// Covers the property lists and the index of a plain backup and the two manifest files of an
// encrypted one. A single blocking open would use up the time limit.
TEST_F(HostileBackups, FifosInPlaceOfTheBackupsFilesAnswerAtOnce)
{
    struct Case {
        const char* folder;
        const char* source;
        const char* file;
    };
    const Case cases[] = {
        { "fifo-info", "plain", "Info.plist" },
        { "fifo-status", "plain", "Status.plist" },
        { "fifo-manifest-plist", "plain", "Manifest.plist" },
        { "fifo-manifest-db", "plain", "Manifest.db" },
        { "fifo-encrypted-manifest-db", "enc", "Manifest.db" },
        { "fifo-encrypted-manifest-plist", "enc", "Manifest.plist" },
    };
    for (const auto& c : cases) {
        copy_backup(generated_path(c.source), system_backups() / c.folder);
        // The file is swapped in the copy, so the generated backup keeps its regular file for the
        // next case made from it.
        replace_with_fifo(system_backups() / c.folder / c.file);
    }
    auto folder = [&](const char* name) { return (system_backups() / name).string(); };
    // More calls than there are command workers: none may hold one.
    std::vector<std::pair<std::string, json>> calls;
    for (int i = 0; i < 9; ++i)
        calls.push_back({ "list_local_backups", json::object() });
    calls.push_back({ "list_raw_backup_candidates", json::object() });
    // Their answers are not looked at one by one. They count towards the number of answers and the
    // time taken.
    for (const auto& c : cases)
        calls.push_back({ "check_custom_backup_path", { { "customPath", folder(c.folder) } } });
    // The calls whose exact answers matter. The last one touches no backup and shows that the
    // process still serves ordinary calls after all the refusals.
    const std::pair<std::string, json> checked[] = {
        { "list_backup_files",
            { { "backupPath", folder("fifo-manifest-db") }, { "query", "" }, { "offset", 0 } } },
        { "is_backup_encrypted", { { "backupPath", folder("fifo-encrypted-manifest-plist") } } },
        { "unlock_encrypted_backup",
            { { "backupPath", folder("fifo-encrypted-manifest-db") }, { "password", "pw" },
                { "saveToKeychain", false } } },
        { "unlock_encrypted_backup",
            { { "backupPath", folder("fifo-encrypted-manifest-plist") }, { "password", "pw" },
                { "saveToKeychain", false } } },
        { "get_default_export_dir", json::object() },
    };
    calls.insert(calls.end(), std::begin(checked), std::end(checked));

    auto batch = run_batch(calls);
    EXPECT_LT(batch.took, 30s);
    ASSERT_EQ(batch.answers.size(), calls.size()) << batch.err;
    // Counted from the end, so calls can be added in front without moving the indexes: 16 calls
    // come first here, and tail[0] is answer 16 of 0 to 20.
    auto tail = batch.answers.end() - static_cast<std::ptrdiff_t>(std::size(checked));
    // Whole objects are compared, here and below, so an additional key would fail as well. A
    // listing error carries no code.
    EXPECT_EQ(tail[0],
        json({ { "err",
            fmt::format(
                "Yedek indeksi okunamadı / Could not read backup index: SQLite veri tabanı salt-okunur "
                "(immutable) açılamadı {}/Manifest.db: not a regular file",
                folder("fifo-manifest-db")) } }));
    // Whether it is encrypted cannot be told of a Manifest.plist that cannot be read.
    EXPECT_EQ(tail[1],
        json({ { "err", "Manifest.plist okunamadı: not a regular file" }, { "code", "STORE_UNREADABLE" },
            { "params", { { "file", "Manifest.plist" }, { "store", "manifest" } } } }));
    // An unlock that fails for another reason than the password says so by its code.
    EXPECT_EQ(tail[2],
        json({ { "err", "Manifest.db okunamadı: not a regular file" }, { "code", "UNLOCK_FAILED" } }));
    // The same text as in tail[1], but under the code of the unlock and without params: the call
    // that failed decides the code, not the file.
    EXPECT_EQ(tail[3],
        json({ { "err", "Manifest.plist okunamadı: not a regular file" }, { "code", "UNLOCK_FAILED" } }));
    EXPECT_TRUE(tail[4].contains("ok"));
    // The failed unlocks must not leave a session or a partly decrypted index behind.
    EXPECT_TRUE(scratch_leftovers().empty());
    for (const auto& c : cases)
        fs::remove_all(system_backups() / c.folder);
}

// Each case edits its own copy of "enc" and unlocks it with the right password. The copies lie
// outside the system's backup folder, since the call gets their path.
TEST_F(HostileBackups, UnlockRefusesAbsurdKeybagsAndAnIndexThatIsNoDatabase)
{
    struct Case {
        const char* name;
        // Damages the copy in place. It runs after copy_backup and before the driver starts.
        std::function<void(const fs::path&)> craft;
        std::string error;
    };
    // Each count is tried at its 32-bit maximum and one past its limit. The first shows that the
    // value is read as unsigned, 4294967295 and not -1; the second pins the limit itself, as
    // 10,000,001 is refused where at most 10,000,000 is allowed.
    const Case cases[] = {
        { "DpicAtItsMaximum", [](const fs::path& b) { set_keybag_count(b, "DPIC", 0xFFFFFFFF); },
            "KeyBag içindeki yineleme sayısı çok büyük (DPIC = 4294967295, en fazla 100000000)" },
        { "DpicOneBeyondTheLimit", [](const fs::path& b) { set_keybag_count(b, "DPIC", 100'000'001); },
            "KeyBag içindeki yineleme sayısı çok büyük (DPIC = 100000001, en fazla 100000000)" },
        { "IterAtItsMaximum", [](const fs::path& b) { set_keybag_count(b, "ITER", 0xFFFFFFFF); },
            "KeyBag içindeki yineleme sayısı çok büyük (ITER = 4294967295, en fazla 10000000)" },
        { "IterOneBeyondTheLimit", [](const fs::path& b) { set_keybag_count(b, "ITER", 10'000'001); },
            "KeyBag içindeki yineleme sayısı çok büyük (ITER = 10000001, en fazla 10000000)" },
        // 2 GiB of zeros, sparse: refused on its first block, before anything is written.
        { "SparseTwoGigabyteIndex",
            [](const fs::path& b) {
                // Cutting the file to nothing first drops the encrypted index. Growing it directly
                // would keep those bytes at the start, and the first block would decrypt to a
                // proper header.
                fs::resize_file(b / "Manifest.db", 0);
                // The shift is done in uintmax_t because 2 << 30 is 2,147,483,648, one more than a
                // 32-bit int can hold.
                fs::resize_file(b / "Manifest.db", std::uintmax_t(2) << 30);
            },
            "Çözülen Manifest.db geçerli bir SQLite veri tabanı başlığına sahip değil" },
    };
    std::vector<std::pair<std::string, json>> calls;
    for (const auto& c : cases) {
        fs::path backup = s_home->root() / "crafted" / c.name;
        copy_backup(generated_path("enc"), backup);
        c.craft(backup);
        calls.push_back({ "unlock_encrypted_backup",
            { { "backupPath", backup.string() }, { "password", "pw" }, { "saveToKeychain", false } } });
    }
    auto batch = run_batch(calls);
    EXPECT_LT(batch.took, 30s);
    ASSERT_EQ(batch.answers.size(), calls.size()) << batch.err;
    // Unlike in the property list test, the status is known exactly: no call in this batch
    // succeeds.
    EXPECT_EQ(batch.exit_status, 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(batch.answers[i], json({ { "err", cases[i].error }, { "code", "UNLOCK_FAILED" } }));
    }
    // This includes the 2 GiB case, whose index must be refused without a decrypted copy staying
    // behind.
    EXPECT_TRUE(scratch_leftovers().empty());
    fs::remove_all(s_home->root() / "crafted");
}

// Three exports: into a folder with a NUL in its name, of five files with clashing names, and of
// 16,000 files that share one name.
TEST_F(HostileBackups, BulkExportRefusesNulAndNamesManyFilesOfOneNameQuickly)
{
    auto plain = generated_path("plain").string();
    auto evil = file_id("HomeDomain", std::string("Library/evil\0name.txt", 21));
    auto a = file_id("HomeDomain", "Library/a.txt");
    fs::path out = s_home->root() / "export";
    std::vector<std::string> same_names;
    // Has to spell the paths as the template in same_names_path() does: 7 gives
    // Media/DCIM/00007/IMG.JPG.
    for (int i = 0; i < same_name_count; ++i)
        same_names.push_back(file_id("CameraRollDomain", fmt::format("Media/DCIM/{:05}/IMG.JPG", i)));
    // The NUL is added as a string of length 1, since appending the literal "\0" would add
    // nothing. A system call would read the result as the folder "nul".
    std::string nul_folder = (out / "nul").string() + std::string(1, '\0') + "tail";
    // The order of the ids decides who gets which name, so it is part of the expected result. The
    // backup with many files is generated while this array is built, before run_batch starts its
    // clock.
    const std::pair<std::string, json> calls[] = {
        { "bulk_export_backup_files",
            { { "backupPath", plain }, { "fileIds", { a } }, { "outputDir", nul_folder } } },
        // The second a.txt finds a_1.txt taken by a file of that name and goes
        // on to a_2.txt; the third a.txt goes on from there.
        { "bulk_export_backup_files",
            { { "backupPath", plain },
                { "fileIds",
                    { evil, a, file_id("HomeDomain", "Library/y/a_1.txt"),
                        file_id("HomeDomain", "Library/x/a.txt"),
                        file_id("HomeDomain", "Library/z/a.txt") } },
                { "outputDir", (out / "names").string() } } },
        { "bulk_export_backup_files",
            { { "backupPath", same_names_path().string() }, { "fileIds", same_names },
                { "outputDir", (out / "same").string() } } },
    };
    auto batch = run_batch({ std::begin(calls), std::end(calls) });
    // Guards the search for free names. If each file began again at _1, 16,000 files of one name
    // would need about 128 million tries; going on from the last number needs about one each.
    EXPECT_LT(batch.took, 30s);
    ASSERT_EQ(batch.answers.size(), std::size(calls)) << batch.err;
    // The same text, its kind beside it for the page's words.
    EXPECT_EQ(batch.answers[0],
        json({ { "err", "Failed to create output folder: the folder name holds a NUL character" },
            { "code", "FILE_WRITE_FAILED" } }));
    // The folder the system would have cut the name down to was not made.
    EXPECT_FALSE(fs::exists(out / "nul"));
    // Of the five files asked for, the one with a NUL in its path fails. It must not stop the four
    // after it.
    EXPECT_EQ(batch.answers[1]["ok"]["exportedCount"], 4) << batch.answers[1];
    EXPECT_EQ(batch.answers[1]["ok"]["failedCount"], 1);
    // Maps each exported name to its content, which shows which source file got it. Comparing the
    // whole map also catches a stray file, such as one named "evil".
    std::map<std::string, std::string> names;
    for (const auto& entry : fs::directory_iterator(out / "names"))
        names[entry.path().filename().string()] = qt::read_file(entry.path());
    EXPECT_EQ(names,
        (std::map<std::string, std::string> {
            { "a.txt", "a" }, { "a_1.txt", "y" }, { "a_2.txt", "x" }, { "a_3.txt", "z" } }));
    EXPECT_EQ(batch.answers[2]["ok"]["exportedCount"], same_name_count) << batch.answers[2];
    EXPECT_TRUE(fs::exists(out / "same" / "IMG.JPG"));
    // The first file keeps the plain name, so 16,000 files end at IMG_15999.JPG. That this name
    // exists and IMG_16000.JPG does not shows that the numbering skipped nothing.
    EXPECT_TRUE(fs::exists(out / "same" / fmt::format("IMG_{}.JPG", same_name_count - 1)));
    EXPECT_FALSE(fs::exists(out / "same" / fmt::format("IMG_{}.JPG", same_name_count)));
    fs::remove_all(out);
}

// Listing and exporting have to give the same error for the same broken index, whichever of them
// meets it.
TEST_F(HostileBackups, ABrokenIndexIsReportedAsABrokenBackup)
{
    struct Case {
        const char* folder;
        std::string error;
    };
    const Case cases[] = {
        { "no-files-table", "KQZ::BACKUP_CORRUPT::Manifest.db Files table has unexpected schema" },
        { "garbage-index", "KQZ::BACKUP_CORRUPT::Manifest.db: file is not a database" },
    };
    std::vector<std::pair<std::string, json>> calls;
    // Adds two calls for each case, so the answers of cases[i] are at 2 * i and 2 * i + 1.
    for (const auto& c : cases) {
        auto path = generated_path(c.folder).string();
        calls.push_back(
            { "list_backup_files", { { "backupPath", path }, { "query", "" }, { "offset", 0 } } });
        // The id has the proper length of 40 characters. The expected answer speaks of the index,
        // not of a file that was not found.
        calls.push_back(
            { "export_backup_file", { { "backupPath", path }, { "fileId", std::string(40, 'a') } } });
    }
    auto batch = run_batch(calls);
    ASSERT_EQ(batch.answers.size(), calls.size()) << batch.err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].folder);
        EXPECT_EQ(batch.answers[2 * i], json({ { "err", cases[i].error } }));
        EXPECT_EQ(batch.answers[2 * i + 1], json({ { "err", cases[i].error } }));
    }
}

// Fields past what a file system or a page takes: a 64 MB relativePath is
// listed cut to a path's length and marked, not sent whole; a name longer
// than a folder entry is exported under a cut, marked name that keeps its
// extension; a row with a 70 MB blob beside its path is listed without the
// blob being read (reading it is refused: see SqliteLimits).
TEST_F(HostileBackups, OversizedFieldsAreCutOrRefused)
{
    fs::path root = s_home->root() / "oversized";
    // Two copies, so that the long path and the large blob are each listed in an index without the
    // other.
    copy_backup(generated_path("plain"), root / "long");
    copy_backup(generated_path("plain"), root / "big-row");
    // 304 bytes with the extension, where common file systems allow 255 for one name.
    std::string long_name = std::string(300, 'n') + ".txt";
    std::string long_name_id = file_id("HomeDomain", "Library/" + long_name);
    std::string a_id = file_id("HomeDomain", "Library/a.txt");
    // A backup keeps each stored file in a folder named after the first two digits of its id. The
    // row added below needs such a file for its export to succeed, and the content of a.txt serves
    // for it.
    fs::create_directories(root / "long" / long_name_id.substr(0, 2));
    fs::copy_file(root / "long" / a_id.substr(0, 2) / a_id,
        root / "long" / long_name_id.substr(0, 2) / long_name_id, fs::copy_options::overwrite_existing);
    {
        // The block ends the life of the writing connection before the driver opens the database.
        auto db = core::open_sqlite_for_writing(root / "long" / "Manifest.db");
        ASSERT_TRUE(db);
        // The second path is built inside SQLite, which keeps the statement short: hex() writes
        // two digits for each byte, so 32,000,000 zero bytes become 64,000,000 characters "0".
        auto insert = fmt::format("INSERT INTO Files (fileID, domain, relativePath, flags, file) VALUES "
                                  "('{}', 'HomeDomain', 'Library/{}', 1, NULL), ('{}', 'HomeDomain', "
                                  "'Library/' || hex(zeroblob(32000000)), 1, NULL);",
            long_name_id, long_name, std::string(40, 'f'));
        ASSERT_TRUE(core::execute_sql(db->get(), insert.c_str()));
    }
    {
        auto db = core::open_sqlite_for_writing(root / "big-row" / "Manifest.db");
        ASSERT_TRUE(db);
        ASSERT_TRUE(core::execute_sql(db->get(),
            "INSERT INTO Files (fileID, domain, relativePath, flags, file) VALUES "
            "('eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee', "
            "'HomeDomain', 'Library/big', 1, zeroblob(70000000));"));
    }
    fs::path out = root / "export";
    auto batch = run_batch({
        { "list_backup_files",
            { { "backupPath", (root / "long").string() }, { "query", "" }, { "offset", 0 } } },
        { "bulk_export_backup_files",
            { { "backupPath", (root / "long").string() }, { "fileIds", { long_name_id } },
                { "outputDir", out.string() } } },
        { "list_backup_files",
            { { "backupPath", (root / "big-row").string() }, { "query", "" }, { "offset", 0 } } },
    });
    EXPECT_LT(batch.took, 60s);
    ASSERT_EQ(batch.answers.size(), 3u) << batch.err;

    const auto& listed = batch.answers[0];
    // The message is cut because an answer that did carry the whole path would flood the log with
    // 64 MB.
    ASSERT_TRUE(listed.contains("ok")) << listed.dump().substr(0, 500);
    // Limits the answer as a whole to 1 MiB, so the long path cannot slip through in another field
    // than the ones checked below.
    EXPECT_LT(listed.dump().size(), std::size_t(1) << 20) << "the page's answer";
    bool found_long_path = false;
    for (const auto& entry : listed["ok"]["files"]) {
        auto path = entry["relativePath"].get<std::string>();
        // The size is counted in bytes and includes the mark, which takes three bytes in UTF-8.
        EXPECT_LE(path.size(), backup::files::max_listed_text_bytes);
        EXPECT_LE(entry["name"].get<std::string>().size(), backup::files::max_listed_text_bytes);
        if (entry["fileId"] == std::string(40, 'f')) {
            found_long_path = true;
            EXPECT_TRUE(path.starts_with("Library/0000")) << path.substr(0, 40);
            EXPECT_TRUE(path.ends_with("\u2026"));
        }
    }
    // Without this the loop would also pass if the row were missing from the page.
    EXPECT_TRUE(found_long_path);

    // The name was shortened, yet renamedFiles stays empty: the cut is not reported as a renaming.
    EXPECT_EQ(batch.answers[1],
        json({ { "ok",
            { { "exportedCount", 1 }, { "failedCount", 0 }, { "exportPath", out.string() },
                { "failures", json::array() }, { "renamedFiles", json::array() } } } }));
    std::vector<std::string> exported;
    for (const auto& entry : fs::directory_iterator(out))
        exported.push_back(entry.path().filename().string());
    // One entry also means that no temporary file stayed in the export folder.
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_LE(exported[0].size(), 255u);
    EXPECT_TRUE(exported[0].starts_with("nnnn"));
    // The mark stands before the extension, so the file still opens by its type. With three bytes
    // for the mark and four for ".txt", at most 248 of the 300 letters fit into 255 bytes.
    EXPECT_TRUE(exported[0].ends_with("\u2026.txt")) << exported[0];

    // The listing reads the row's path, never its 70 MB blob: it lists it.
    ASSERT_TRUE(batch.answers[2].contains("ok")) << batch.answers[2].dump().substr(0, 300);
    bool found_big = false;
    // The path is compared in full: a large value in another column must not cause a short path to
    // be cut.
    for (const auto& entry : batch.answers[2]["ok"]["files"])
        found_big = found_big || entry["relativePath"] == "Library/big";
    EXPECT_TRUE(found_big);
    EXPECT_TRUE(scratch_leftovers().empty());
    fs::remove_all(root);
}

// One value past SQLite's limit for the readers (a 65 MiB relativePath) costs
// that value alone: the listing, a search and a second page read (from the
// kept order) answer every other row as the same backup without the row
// does, and the row itself cut and marked; the other rows export; the audit
// and the comparison go on.
TEST_F(HostileBackups, AnOversizedValueCostsItselfAlone)
{
    fs::path root = s_home->root() / "oversized-value";
    copy_backup(generated_path("plain"), root / "huge");
    // An id made of one repeated digit, with no stored file behind it. That is why the audit below
    // reports the row as missing.
    const std::string huge_id(40, 'd');
    {
        auto db = core::open_sqlite_for_writing(root / "huge" / "Manifest.db");
        ASSERT_TRUE(db);
        // SQLite's printf repeats the character as often as the precision says, here 65 << 20 or
        // 68,157,440 times. The value is thus made inside the database and not sent as text.
        auto insert = fmt::format("INSERT INTO Files (fileID, domain, relativePath, flags, file) VALUES "
                                  "('{}', 'HomeDomain', 'Library/' || printf('%.*c', {}, 'p'), 1, NULL);",
            huge_id, 65 << 20);
        ASSERT_TRUE(core::execute_sql(db->get(), insert.c_str()));
    }
    // The comparison's older side: the same backup, a year before.
    copy_backup(generated_path("plain"), root / "older");
    {
        auto info = qt::read_file(root / "older" / "Info.plist");
        // Looks for the key first and then for the next date after it, so another date in the file
        // is not hit. A missing key gives npos, from which the second search finds nothing either,
        // so one check covers both.
        auto date = info.find("<date>", info.find("<key>Last Backup Date</key>"));
        ASSERT_NE(date, std::string::npos);
        // Skips the six characters of "<date>" and replaces the four digits of the year, leaving
        // the rest of the date as it was.
        info.replace(date + 6, 4, "2001");
        qt::write_file(root / "older" / "Info.plist", info);
    }
    std::string a_id = file_id("HomeDomain", "Library/a.txt");
    fs::path out = root / "export";
    auto listing = [](const fs::path& backup, const char* query) {
        return qt::BatchCall { "list_backup_files",
            { { "backupPath", backup.string() }, { "query", query }, { "offset", 0 } } };
    };
    auto plain = generated_path("plain");
    // The checks below use these positions. Each question to "huge" has a counterpart on "plain"
    // where the rows are compared, and the unfiltered listing of "huge" is asked twice, as answers
    // 1 and 5, to compare a first read with a later one.
    auto batch = run_batch({
        listing(plain, ""),
        listing(root / "huge", ""),
        listing(plain, "a.txt"),
        listing(root / "huge", "a.txt"),
        listing(root / "huge", "pppp"),
        listing(root / "huge", ""),
        { "bulk_export_backup_files",
            { { "backupPath", (root / "huge").string() }, { "fileIds", { a_id } },
                { "outputDir", out.string() } } },
        { "audit_backup", { { "backupPath", plain.string() } } },
        { "audit_backup", { { "backupPath", (root / "huge").string() } } },
        { "compare_backups",
            { { "olderBackupPath", (root / "older").string() },
                { "newerBackupPath", (root / "huge").string() }, { "limit", 100 } } },
    });
    ASSERT_EQ(batch.answers.size(), 10u) << batch.err;
    for (const auto& answer : batch.answers)
        ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 300);

    // The rows of `page` but the cut one, which is checked.
    auto without_cut = [&](const json& page, bool holds_cut) {
        json rows = json::array();
        bool cut = false;
        for (const auto& entry : page["ok"]["files"]) {
            if (entry["fileId"] != huge_id) {
                rows.push_back(entry);
                continue;
            }
            cut = true;
            auto path = entry["relativePath"].get<std::string>();
            EXPECT_LE(path.size(), backup::files::max_listed_text_bytes);
            EXPECT_TRUE(path.starts_with("Library/pppp")) << path.substr(0, 40);
            EXPECT_TRUE(path.ends_with("\u2026"));
            EXPECT_EQ(entry["domain"], "HomeDomain");
        }
        EXPECT_EQ(cut, holds_cut);
        return rows;
    };
    const auto& whole = batch.answers[0];
    // Comparing the arrays checks the order too: the extra row must not move the others.
    EXPECT_EQ(without_cut(batch.answers[1], true), whole["ok"]["files"]);
    EXPECT_EQ(batch.answers[1]["ok"]["totalCount"], whole["ok"]["totalCount"].get<int>() + 1);
    // The huge path does not contain "a.txt", so this search has to give the same rows in both
    // backups.
    EXPECT_EQ(without_cut(batch.answers[3], false), batch.answers[2]["ok"]["files"]);
    // Keeps the comparison above from passing on two empty pages.
    EXPECT_FALSE(batch.answers[2]["ok"]["files"].empty());
    // The search text occurs in the huge value alone. The row is found by it, and nothing else is.
    EXPECT_EQ(without_cut(batch.answers[4], true), json::array());
    // The whole answers are compared, so the cut text and the total must also be the same on the
    // second read.
    EXPECT_EQ(batch.answers[5], batch.answers[1]);
    EXPECT_EQ(batch.answers[6]["ok"]["exportedCount"], 1);
    EXPECT_EQ(batch.answers[6]["ok"]["failedCount"], 0);

    // The audit checks every row (the cut one has no stored file), its
    // fields cut as the listing cuts them; the comparison finds the row
    // added, its path cut and marked.
    const auto& audited = batch.answers[8]["ok"];
    // One more than in the plain backup: the row is counted as checked and not skipped.
    EXPECT_EQ(audited["checkedFiles"], batch.answers[7]["ok"]["checkedFiles"].get<int>() + 1);
    // A single issue also means that the audit found nothing wrong with the ordinary rows.
    ASSERT_EQ(audited["issues"].size(), 1u);
    EXPECT_EQ(audited["issues"][0]["fileId"], huge_id);
    EXPECT_EQ(audited["issues"][0]["kind"], "missing");
    auto audited_path = audited["issues"][0]["relativePath"].get<std::string>();
    EXPECT_LE(audited_path.size(), backup::files::max_listed_text_bytes);
    EXPECT_TRUE(audited_path.ends_with("\u2026"));
    const auto& compared = batch.answers[9]["ok"];
    // The older side lacks the row, so it counts as added. No changed files means that the other
    // rows were still read and matched on both sides.
    EXPECT_EQ(compared["addedFiles"], 1);
    EXPECT_EQ(compared["changedFiles"], 0);
    ASSERT_EQ(compared["items"].size(), 1u);
    EXPECT_EQ(compared["items"][0]["fileId"], huge_id);
    auto compared_path = compared["items"][0]["relativePath"].get<std::string>();
    EXPECT_TRUE(compared_path.starts_with("Library/pppp"));
    EXPECT_TRUE(compared_path.ends_with("\u2026"));
    // Only a loose bound of 1 MiB, which is enough to tell a cut path from the full one of 65 MiB.
    EXPECT_LT(compared_path.size(), std::size_t(1) << 20);
    EXPECT_TRUE(scratch_leftovers().empty());
    fs::remove_all(root);
}
