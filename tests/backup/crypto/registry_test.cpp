// The registry of unlocked sessions: keys, replacement, removal, emptying and
// the broken state, with sessions over folders made here.
#include "backup/crypto/unlocked_sessions.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// Supplies one real folder, a link to it for naming the same folder a second way, and sessions
// that each own a scratch folder, so a test can tell from the disk when a session has ended.
class Sessions {
public:
    Sessions()
    {
        fs::create_directories(m_home.root() / "backup");
        fs::create_directory_symlink(m_home.root() / "backup", m_home.root() / "link");
    }
    fs::path backup() const { return m_home.root() / "backup"; }
    fs::path link() const { return m_home.root() / "link"; }
    std::shared_ptr<backup::crypto::UnlockedBackupSession> make()
    {
        // The counter gives each session its own folder, ending in 0, 1, 2, so the removal of one
        // cannot be mistaken for that of another.
        auto folder = m_home.root() / ("kqz_decrypted_pid_1_" + std::to_string(m_made++));
        fs::create_directory(folder);
        return std::make_shared<backup::crypto::UnlockedBackupSession>(
            folder, backup::crypto::ClassKeyTable {});
    }

private:
    // The tests declare this helper before their registry and sessions, so those are destroyed
    // first and remove their folders while the temporary home still exists.
    qt::TempHome m_home;
    int m_made = 0;
};

} // namespace

TEST(UnlockedSessionRegistry, KeysAreCanonicalFolders)
{
    Sessions sessions;
    backup::crypto::UnlockedSessionRegistry registry;
    auto session = sessions.make();
    registry.register_session(sessions.link(), session);
    EXPECT_EQ(registry.find(sessions.backup()), session);
    // Resolves to the same folder as the key, while the parent two lines down does not match: a
    // key stands for one folder, not for the tree around it.
    EXPECT_EQ(registry.find(sessions.backup() / "." / ".." / "backup"), session);
    EXPECT_TRUE(registry.contains(sessions.link()));
    EXPECT_FALSE(registry.contains(sessions.backup().parent_path()));
    EXPECT_TRUE(registry.remove_session(sessions.backup()));
    EXPECT_FALSE(registry.remove_session(sessions.backup()));
    EXPECT_FALSE(registry.contains(sessions.link()));
    // A folder that does not exist is keyed as given.
    registry.register_session("/no/such/backup", sessions.make());
    EXPECT_TRUE(registry.contains("/no/such/backup"));
    EXPECT_FALSE(registry.contains("/no/such/backup/.."));
}

TEST(UnlockedSessionRegistry, ReplacedAndRemovedSessionsGoWithTheirLastUser)
{
    Sessions sessions;
    backup::crypto::UnlockedSessionRegistry registry;
    auto first = sessions.make();
    // Read before the move, which leaves the pointer empty and the registry as the only owner.
    auto first_folder = first->scratch_folder();
    registry.register_session(sessions.backup(), std::move(first));
    auto reader = registry.find(sessions.backup());

    auto second = sessions.make();
    auto second_folder = second->scratch_folder();
    // Replacing drops the registry's share of the first session, not the session itself. The
    // reader holds the last share, so the folder goes at the reset, during that statement.
    registry.register_session(sessions.backup(), std::move(second));
    EXPECT_TRUE(registry.contains(sessions.backup()));
    EXPECT_TRUE(fs::exists(first_folder)); // a reader still holds the replaced session
    reader.reset();
    EXPECT_FALSE(fs::exists(first_folder));

    EXPECT_TRUE(registry.remove_session(sessions.link()));
    EXPECT_FALSE(fs::exists(second_folder));
}

TEST(UnlockedSessionRegistry, ClearDropsEverySession)
{
    Sessions sessions;
    backup::crypto::UnlockedSessionRegistry registry;
    std::vector<fs::path> folders;
    for (const char* name : { "/x/a", "/x/b", "/x/c" }) {
        auto s = sessions.make();
        folders.push_back(s->scratch_folder());
        // The move leaves the registry as sole owner; a share kept here would keep the folder
        // alive after the clear.
        registry.register_session(name, std::move(s));
    }
    registry.clear();
    for (const auto& folder : folders)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_FALSE(registry.contains("/x/a"));
}

TEST(UnlockedSessionRegistry, ABrokenRegistryAnswersNothing)
{
    Sessions sessions;
    backup::crypto::UnlockedSessionRegistry registry;
    auto kept = sessions.make();
    auto kept_folder = kept->scratch_folder();
    registry.register_session(sessions.backup(), std::move(kept));
    registry.break_for_testing();
    ASSERT_TRUE(registry.is_broken());
    EXPECT_EQ(registry.find(sessions.backup()), nullptr);
    EXPECT_FALSE(registry.contains(sessions.backup()));
    auto fresh = sessions.make();
    auto fresh_folder = fresh->scratch_folder();
    // The broken registry does not keep the session, and the move left no other owner, so it ends
    // within this call.
    registry.register_session("/y", std::move(fresh));
    EXPECT_FALSE(fs::exists(fresh_folder)); // dropped, folder removed
    EXPECT_FALSE(registry.remove_session(sessions.backup()));
    registry.clear();
    // The folder's survival also shows that the session is still held, since dropping its last
    // share would have removed it.
    EXPECT_TRUE(fs::exists(kept_folder)); // a broken registry is left as it is
}

TEST(UnlockedSessionRegistry, PayloadCache)
{
    Sessions sessions;
    auto session = sessions.make();
    EXPECT_EQ(session->cached_payload("ab"), std::nullopt);
    session->remember_payload("ab", "/p/1");
    // The later path for a key replaces the earlier one; nothing in this test creates either path.
    session->remember_payload("ab", "/p/2");
    EXPECT_EQ(session->cached_payload("ab"), fs::path("/p/2"));
    EXPECT_EQ(session->payloads_folder(), session->scratch_folder() / "payloads");
}

TEST(UnlockedSessionRegistry, ClearEmptiesTheRegistryAndRemovesTheDecryptedFolders)
{
    Sessions sessions;
    auto session = sessions.make();
    auto folder = session->scratch_folder();
    backup::crypto::UnlockedSessionRegistry registry;
    registry.register_session(sessions.backup(), std::move(session));
    EXPECT_TRUE(registry.contains(sessions.link()));
    // The pointer returned here lasts only to the end of the statement. Kept in a variable, it
    // would hold the session open and its folder would outlive the clear.
    EXPECT_NE(registry.find(sessions.backup()), nullptr);
    registry.clear();
    EXPECT_FALSE(registry.contains(sessions.backup()));
    EXPECT_FALSE(fs::exists(folder));
}
