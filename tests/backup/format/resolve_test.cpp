// From file IDs to readable files in generated backups, plain and unlocked.
#include "backup/format/file_resolution.h"
#include "backup/format/file_store.h"
#include "backup/format/opened_backup.h"
#include "backup/format/unlock_backup.h"
#include "crypto_fixtures.h"
#include "generated_backups.h"
#include "temp_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace quarnel;
using namespace backup_crypto_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// Gives the failure trace a readable word. The switch has no default, so a compiler can warn when
// an enumerator is added; the "?" covers a value outside the enumeration.
const char* expectation_name(qt::FileExpectation e)
{
    switch (e) {
    case qt::FileExpectation::Plaintext:
        return "plaintext";
    case qt::FileExpectation::Stored:
        return "stored";
    case qt::FileExpectation::None:
        return "none";
    case qt::FileExpectation::Absent:
        return "absent";
    }
    return "?";
}

// Unlocks a generated backup into a scratch folder of its own and registers the session under the
// backup's path. The generated backup is held by reference and shared, so tests must not change
// it. Members are destroyed in reverse order: the session and the registry let go before the
// temporary home is removed.
class UnlockedBackup {
public:
    UnlockedBackup(const std::string& folder, const std::string& password)
        : m_backup(generated(folder))
    {
        m_scratch = m_home.root() / "scratch";
        // The folder has to be there before the session is created with it.
        fs::create_directory(m_scratch);
        auto session = backup::format::create_unlocked_session(m_backup.path, password, m_scratch);
        // GoogleTest's fatal assertions cannot be used in a constructor, so a failed unlock is
        // thrown and fails the test with its message.
        if (!session) throw std::runtime_error(session.error().text());
        m_session = *session;
        // From here the session has two owners, the registry and this fixture. Removing it from
        // the registry therefore does not end it.
        m_registry.register_session(m_backup.path, m_session);
    }
    const qt::GeneratedBackup& backup() const { return m_backup; }
    backup::crypto::UnlockedSessionRegistry& registry() { return m_registry; }
    const std::shared_ptr<backup::crypto::UnlockedBackupSession>& session() const { return m_session; }
    std::optional<fs::path> resolve(std::string_view id)
    {
        // Goes through the registry by path and not through m_session, so after remove_session()
        // this answers nothing even while the fixture still holds the session.
        return backup::format::resolve_backup_file(m_registry, m_backup.path, id);
    }

private:
    qt::TempHome m_home;
    const qt::GeneratedBackup& m_backup;
    fs::path m_scratch;
    backup::crypto::UnlockedSessionRegistry m_registry;
    std::shared_ptr<backup::crypto::UnlockedBackupSession> m_session;
};

} // namespace

// Walks the generator's own list and compares each outcome with what it recorded: a decrypted copy
// of the right size and hash, or no path at all.
TEST(ResolveBackupFile, EveryGeneratedFileOfAnUnlockedBackup)
{
    struct Case {
        const char* folder;
        const char* password;
    };
    // The second password has letters outside ASCII, so its UTF-8 bytes must reach the key
    // derivation unchanged.
    for (const Case& c : { Case { "pw", "pw" }, Case { "edge", "parola-ğüşiöç" } }) {
        UnlockedBackup unlocked(c.folder, c.password);
        int plaintexts = 0, refused = 0;
        for (const auto& f : unlocked.backup().files) {
            // Entries with other flags are left out of both counts and nothing is expected of them
            // here.
            if (f.flags != 1) continue;
            SCOPED_TRACE(
                std::string(c.folder) + " " + f.relative_path + " expect " + expectation_name(f.expect));
            auto got = unlocked.resolve(f.file_id);
            if (f.expect == qt::FileExpectation::Plaintext) {
                ASSERT_TRUE(got);
                // The decrypted copy is named by the file ID, not by the file's readable name, so
                // files of equal names in different folders do not collide.
                EXPECT_EQ(*got, unlocked.session()->payloads_folder() / f.file_id);
                EXPECT_EQ(fs::file_size(*got), f.size);
                // A hash that could not be computed becomes an empty string and fails the
                // comparison, instead of throwing.
                EXPECT_EQ(qt::file_sha256_hex(*got).value_or(""), f.sha256);
                ++plaintexts;
            } else {
                // Files whose key cannot be found or unwrapped are not
                // readable; what is stored for them is never handed out in
                // place of the file (the generator's "stored" included).
                EXPECT_EQ(got, std::nullopt);
                ++refused;
            }
        }
        // The counters start again for each backup, so both must bring enough files of each kind.
        // Without these limits an empty file list would pass.
        EXPECT_GE(plaintexts, 3);
        EXPECT_GE(refused, 4);
        // Nothing but finished copies in the payloads folder.
        for (const auto& entry : fs::directory_iterator(unlocked.session()->payloads_folder()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

TEST(ResolveBackupFile, NeverHandsOutCiphertextOrUnencryptedStoredBytes)
{
    UnlockedBackup unlocked("pw", "pw");
    for (const char* path :
        { "Library/nokey.txt", "Library/shortkey.txt", "Library/noindex.txt", "Library/noarchivekey.txt" }) {
        SCOPED_TRACE(path);
        const auto* f = unlocked.backup().find_file("HomeDomain", path);
        ASSERT_NE(f, nullptr);
        // The bytes must really be in the backup; otherwise an empty answer would merely mean that
        // there was nothing to find.
        ASSERT_TRUE(f->stored);
        EXPECT_EQ(unlocked.resolve(f->file_id), std::nullopt);
    }
}

TEST(ResolveBackupFile, ServesFromTheCacheAndDecryptsAVanishedCopyAgain)
{
    UnlockedBackup unlocked("pw", "pw");
    const auto* f = unlocked.backup().find_file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG");
    ASSERT_NE(f, nullptr);
    auto first = unlocked.resolve(f->file_id);
    ASSERT_TRUE(first);
    // The inode number identifies the file behind the path, so two calls can be told apart from a
    // copy written anew under the same name.
    struct stat before {
    }, after {};
    ASSERT_EQ(::stat(first->c_str(), &before), 0);
    auto second = unlocked.resolve(f->file_id);
    ASSERT_EQ(second, first);
    ASSERT_EQ(::stat(second->c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // not written again
    EXPECT_EQ(unlocked.session()->cached_payload(f->file_id), first);

    // Deleted without telling the session, which may still remember the path. A remembered path
    // alone is not enough: the next call has to notice that the file is gone and decrypt it again.
    fs::remove(*first);
    auto third = unlocked.resolve(f->file_id);
    ASSERT_EQ(third, first);
    // The path would be equal even if nothing had been written, so the hash is what shows that the
    // content is back.
    EXPECT_EQ(qt::file_sha256_hex(*third).value_or(""), f->sha256);
}

TEST(ResolveBackupFile, ConcurrentRequestsForOneFile)
{
    UnlockedBackup unlocked("pw", "pw");
    const auto* f = unlocked.backup().find_file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG");
    ASSERT_NE(f, nullptr);
    // Sized before the threads start, so the vector does not move and each thread writes an
    // element of its own without a lock. The index is captured by value because the loop goes on
    // changing it.
    std::vector<std::optional<fs::path>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = unlocked.resolve(f->file_id); });
    // The results may be read only after the joins, which make the threads' writes visible here.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, unlocked.session()->payloads_folder() / f->file_id);
    }
    EXPECT_EQ(qt::file_sha256_hex(*results[0]).value_or(""), f->sha256);
    // One entry means that the racing requests left neither a second copy nor an unfinished one
    // beside the file.
    EXPECT_EQ(std::distance(
                  fs::directory_iterator(unlocked.session()->payloads_folder()), fs::directory_iterator()),
        1);
}

TEST(ResolveBackupFile, WithoutASession)
{
    backup::crypto::UnlockedSessionRegistry empty;
    const auto& encrypted = generated("pw");
    const auto* f = encrypted.find_file("HomeDomain", "Library/a.txt");
    ASSERT_NE(f, nullptr);
    // The same ID is stored in the backup, but with no session registered for the path there is no
    // key, and the stored ciphertext is not given instead.
    EXPECT_EQ(backup::format::resolve_backup_file(empty, encrypted.path, f->file_id), std::nullopt);

    // A plain backup answers the stored file itself and ignores the registry.
    const auto& plain = generated("plain");
    UnlockedBackup unrelated("pw", "pw");
    // Registers a session of another backup under the plain folder's path. If the registry were
    // asked first, the lookups below would go to that session's index and payloads.
    unrelated.registry().register_session(plain.path, unrelated.session());
    for (const auto& file : plain.files) {
        SCOPED_TRACE(file.relative_path);
        auto got = backup::format::resolve_backup_file(unrelated.registry(), plain.path, file.file_id);
        // Compares the optionals as a whole, so a file that is not stored has to be empty on both
        // sides.
        EXPECT_EQ(got, backup::format::plain_backup_file_path(plain.path, file.file_id));
        if (file.expect == qt::FileExpectation::Plaintext) {
            ASSERT_TRUE(got);
            EXPECT_EQ(qt::file_sha256_hex(*got).value_or(""), file.sha256);
        }
    }
}

// Removing a session from the registry only gives up the registry's share. An operation that found
// the session earlier keeps it, and its scratch folder, until it lets go.
TEST(ResolveBackupFile, AResolvingOperationKeepsTheFolderOfAClosedSession)
{
    UnlockedBackup unlocked("pw", "pw");
    auto held = unlocked.registry().find(unlocked.backup().path);
    ASSERT_TRUE(held);
    auto folder = held->scratch_folder();
    ASSERT_TRUE(unlocked.registry().remove_session(unlocked.backup().path));
    EXPECT_TRUE(fs::exists(folder)); // still held here and by the fixture
    // The fixture's session is still alive, yet a new request starts at the registry and finds
    // none for this path.
    EXPECT_EQ(
        unlocked.resolve(unlocked.backup().find_file("HomeDomain", "Library/a.txt")->file_id), std::nullopt);
}

// The lookups of one session share the index it keeps open: however many
// files are resolved, one descriptor holds the decrypted index.
TEST(ResolveBackupFile, TheSessionKeepsOneIndexForEveryLookup)
{
    UnlockedBackup unlocked("pw", "pw");
    // The links under /proc/self/fd name resolved paths, so the index path has to be canonical for
    // the comparison to match.
    const fs::path index = fs::canonical(unlocked.session()->manifest_path());
    auto count_index_descriptors = [&] {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
            std::error_code link_error;
            // A descriptor may be closed between listing and reading. The error code turns that
            // into an empty path, which matches nothing, instead of an exception.
            if (fs::read_symlink(entry.path(), link_error) == index) ++count;
        }
        return count;
    };
    sqlite3* first = nullptr;
    std::size_t resolved = 0;
    for (const auto& file : unlocked.backup().files) {
        if (file.expect != qt::FileExpectation::Plaintext) continue;
        SCOPED_TRACE(file.relative_path);
        ASSERT_TRUE(unlocked.resolve(file.file_id));
        // Taken after the first lookup; the following ones must meet the same connection and add
        // no descriptor of the index.
        if (!first) first = unlocked.session()->index();
        EXPECT_EQ(unlocked.session()->index(), first);
        EXPECT_EQ(count_index_descriptors(), 1u);
        ++resolved;
    }
    // With a single file the connection would only be compared with itself, so at least two
    // lookups are needed to show that it is shared.
    EXPECT_GE(resolved, 2u);
}

// Why a backup did not open, as a reason, and the texts made of it at the edge.
TEST(OpenedBackup, TellsWhyItDidNotOpen)
{
    using Reason = backup::format::BackupOpenReason;
    qt::TempHome home;
    backup::crypto::UnlockedSessionRegistry empty;
    fs::create_directory(home.root() / "empty");
    // Makes Manifest.db a folder: the name exists, so the reason is not NoIndex, but it cannot be
    // opened as a database.
    fs::create_directories(home.root() / "folder-index" / "Manifest.db");
    struct Case {
        const char* name;
        fs::path folder;
        Reason reason;
        std::string text;
    };
    // An empty text means that the wording is not compared and the reason alone counts.
    const Case cases[] = {
        { "Locked", generated("pw").path, Reason::Locked,
            "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın." },
        { "NoIndex", home.root() / "empty", Reason::NoIndex, "Manifest.db not found in backup directory" },
        { "IndexUnreadable", home.root() / "folder-index", Reason::IndexUnreadable, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = backup::format::OpenedBackup::open(c.folder, empty);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().reason, c.reason);
        if (!c.text.empty()) {
            EXPECT_EQ(opened.error().text(), c.text);
        }
        EXPECT_EQ(opened.error().locked(), c.reason == Reason::Locked);
        // Passed on, it is the opening's text with its code.
        core::CommandError passed_on = opened.error();
        EXPECT_EQ(passed_on.text(), opened.error().text());
        // The conversion to the general error type has to keep the code as well as the text, since
        // callers recognise a locked backup by BackupLocked and not by its message.
        EXPECT_EQ(passed_on.is(ErrorCode::BackupLocked), c.reason == Reason::Locked);
    }
    // The same empty registry is enough for a plain backup, so the refusals above come from the
    // folders.
    EXPECT_TRUE(backup::format::OpenedBackup::open(generated("plain").path, empty));
}

// Opened as it lies, a folder opens whatever it holds: the reader finds the
// folder's own index when there is a regular one, and no stored ciphertext is
// handed out as a readable file while the backup is locked.
TEST(OpenedBackup, OpenedAsItLiesTakesWhatThereIs)
{
    using backup::format::BackupReading;
    qt::TempHome home;
    backup::crypto::UnlockedSessionRegistry empty;
    fs::create_directory(home.root() / "empty");
    fs::create_directories(home.root() / "folder-index" / "Manifest.db");
    const auto& locked = generated("pw");
    const auto& plain = generated("plain");
    const auto* locked_file = locked.find_file("HomeDomain", "Library/a.txt");
    const auto* plain_file = plain.find_file("HomeDomain", "Library/a.txt");
    // Both entries are dereferenced while the table below is built, so this has to stop the test
    // before that.
    ASSERT_TRUE(locked_file && plain_file);
    struct Case {
        const char* name;
        fs::path folder;
        bool encrypted;
        bool has_folder_index; // a regular Manifest.db, opened
        std::string file_id;
        std::optional<fs::path> readable; // what resolve() finds
        std::optional<fs::path> stored; // what stored_file() finds
    };
    // "Locked" shows the difference between the two lookups: stored_file() finds the ciphertext,
    // while resolve() answers nothing. For "Plain" both give the same file. The last three have
    // nothing to find and must still open.
    const Case cases[] = {
        { "Locked", locked.path, true, true, locked_file->file_id, std::nullopt,
            fs::canonical(locked_file->stored_path) },
        { "Plain", plain.path, false, true, plain_file->file_id, fs::canonical(plain_file->stored_path),
            fs::canonical(plain_file->stored_path) },
        { "NoIndex", home.root() / "empty", false, false, plain_file->file_id, std::nullopt, std::nullopt },
        { "IndexIsAFolder", home.root() / "folder-index", false, false, plain_file->file_id, std::nullopt,
            std::nullopt },
        { "NoFolder", home.root() / "none", false, false, plain_file->file_id, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = backup::format::OpenedBackup::open(c.folder, empty, BackupReading::AsItLies);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->encrypted(), c.encrypted);
        EXPECT_EQ(opened->session(), nullptr);
        // index() stays null in this reading even for the plain backup; the folder's own index is
        // reached through folder_index().
        EXPECT_EQ(opened->index(), nullptr);
        auto index = opened->folder_index();
        ASSERT_TRUE(index) << index.error().text();
        // Having no regular Manifest.db is a success with a null connection, not an error, so
        // callers must test the pointer as well as the result.
        EXPECT_EQ(*index != nullptr, c.has_folder_index);
        // Kept: a second call answers the same connection.
        EXPECT_EQ(*opened->folder_index(), *index);
        EXPECT_EQ(opened->resolve(c.file_id), c.readable);
        EXPECT_EQ(opened->stored_file(c.file_id), c.stored);
    }
}
