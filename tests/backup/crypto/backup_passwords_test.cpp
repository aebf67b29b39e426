// How saved backup passwords are named and filtered, over a recording store.
#include "backup/crypto/backup_passwords.h"

#include <gtest/gtest.h>
#include <map>

using namespace quarnel;
namespace fs = std::filesystem;

namespace {

// Keeps secrets in a map and logs each write, so a test can check both what is stored and the
// order in which store and remove were called. Lookups are not logged, so reading between saves
// leaves the expected call list alone. Both members are public: a test can plant a value in items
// without a store call.
class RecordingStore final : public platform::SecretStore {
public:
    bool store(std::string_view account, std::span<const unsigned char> secret) override
    {
        calls.push_back("store " + std::string(account));
        items[std::string(account)] = std::string(secret.begin(), secret.end());
        return true;
    }
    std::optional<std::string> lookup(std::string_view account) override
    {
        auto found = items.find(std::string(account));
        if (found == items.end()) return std::nullopt;
        return found->second;
    }
    bool remove(std::string_view account) override
    {
        // Logged before the erase and whatever its result, so removing an absent account still
        // appears. The first save in SaveReplacesAndReadFilters relies on this for its "remove
        // UDID".
        calls.push_back("remove " + std::string(account));
        return items.erase(std::string(account)) > 0;
    }
    std::vector<std::string> calls;
    std::map<std::string, std::string> items;
};

} // namespace

TEST(BackupPasswords, IdentifierIsTheLastComponentAsGiven)
{
    struct Case {
        std::string path, id;
    };
    // A trailing slash or "/." is dropped before the last component is taken. "/" and "/a/.."
    // yield no usable name, so the whole path serves as identifier. The lone byte 0xFF is not
    // valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        { "/home/u/.local/share/MobileSync/Backup/00008110-001A2D8E3C12801E", "00008110-001A2D8E3C12801E" },
        { "/media/Disk/Backups/MyPhone/", "MyPhone" },
        { "/media/Disk/Backups/MyPhone/.", "MyPhone" },
        { "relative/CaseKept", "CaseKept" },
        { "/", "/" },
        { "/a/..", "/a/.." },
        { "/a/b\xFFz", "b\xEF\xBF\xBDz" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(backup::crypto::backup_password_identifier(c.path), c.id);
    }
}

TEST(BackupPasswords, SaveReplacesAndReadFilters)
{
    RecordingStore store;
    backup::crypto::save_backup_password(store, "/one/place/UDID", "first");
    backup::crypto::save_backup_password(store, "/another/place/UDID", "second");
    // Two folders of the same name share one item; each save deletes, then adds.
    EXPECT_EQ(
        store.calls, (std::vector<std::string> { "remove UDID", "store UDID", "remove UDID", "store UDID" }));
    EXPECT_EQ(backup::crypto::saved_backup_password(store, "UDID"), "second");
    // Accounts match by exact case, in line with CaseKept above.
    EXPECT_EQ(backup::crypto::saved_backup_password(store, "udid"), std::nullopt);

    store.items["empty"] = "";
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The read answers
    // nullopt instead of handing on bytes that are not text.
    store.items["binary"] = "\xC3\x28";
    EXPECT_EQ(backup::crypto::saved_backup_password(store, "empty"), std::nullopt);
    EXPECT_EQ(backup::crypto::saved_backup_password(store, "binary"), std::nullopt);
    backup::crypto::delete_saved_backup_password(store, "UDID");
    EXPECT_EQ(backup::crypto::saved_backup_password(store, "UDID"), std::nullopt);
}
