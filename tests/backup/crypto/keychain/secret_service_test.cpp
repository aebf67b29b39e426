// Backup passwords in a real Secret Service: run by with_keyring.sh on a
// private bus with gnome-keyring, and (SilentSecretService) on a bus whose
// Secret Service never answers.
#include "backup/crypto/backup_passwords.h"
#include "command_call.h"
#include "generated_backups.h"
#include "platform/secret_store.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <chrono>
#include <gio/gio.h>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::shell::headless;
using namespace backup_crypto_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using qt::call_command;

// Asks for the password to be saved each time, so whether an item appears depends only on the
// outcome of the unlock.
json unlock(
    const std::shared_ptr<HeadlessApplication>& app, const fs::path& backup, const std::string& password)
{
    return call_command(app, "unlock_encrypted_backup",
        { { "backupPath", backup.string() }, { "password", password }, { "saveToKeychain", true } });
}

// What the store keeps for `id`, as a command's answer. The backend alone
// reads it: no command hands it out.
json saved(const std::shared_ptr<HeadlessApplication>&, const std::string& id)
{
    // Opens a new store for each read, so the answer comes from the service and not from an object
    // that did the saving.
    auto password = backup::crypto::saved_backup_password(*backup::crypto::open_backup_password_store(), id);
    return json { { "ok", password ? json(*password) : json(nullptr) } };
}

json on_path(const std::shared_ptr<HeadlessApplication>& app, const char* command, const fs::path& backup)
{
    return call_command(app, command, { { "backupPath", backup.string() } });
}

// What another client of the Secret Service sees: the item by its attributes.
qt::RunResult secret_tool_lookup(const std::string& account)
{
    // These attributes are how items are found: the service name must equal the one given to
    // open_secret_service_store, and the account is the backup's identifier.
    return qt::run_program("/usr/bin/secret-tool",
        { "lookup", "service", "com.quarnel.backuppassword", "account", account }, "", 30);
}

// A view without a copy: the text must outlive the span, as the string literals passed here do.
std::span<const unsigned char> bytes(std::string_view s)
{
    return { reinterpret_cast<const unsigned char*>(s.data()), s.size() };
}

} // namespace

TEST(SecretService, SaveReadAndDeleteThroughTheCommands)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    const auto& backup = generated("pw");
    EXPECT_EQ(unlock(app, backup.path, "pw"), (json { { "ok", true } }));
    // Folder name and password are both "pw" for this backup, so the first is the account asked
    // for and the second the secret found.
    EXPECT_EQ(saved(app, "pw"), (json { { "ok", "pw" } }));
    auto seen = secret_tool_lookup("pw");
    EXPECT_EQ(seen.exit_status, 0) << seen.err;
    EXPECT_EQ(seen.out, "pw");

    EXPECT_EQ(on_path(app, "delete_saved_keychain_password", backup.path), (json { { "ok", true } }));
    EXPECT_EQ(saved(app, "pw"), (json { { "ok", nullptr } }));
    // secret-tool exits with a nonzero status when no item matches.
    EXPECT_NE(secret_tool_lookup("pw").exit_status, 0);
    // Deleting what is not there still answers true.
    EXPECT_EQ(on_path(app, "delete_saved_keychain_password", backup.path), (json { { "ok", true } }));
    EXPECT_EQ(call_command(app, "close_decrypted_session", { { "backupPath", backup.path.string() } }),
        (json { { "ok", true } }));
}

TEST(SecretService, TheBackendUnlocksWithTheSavedPassword)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    const json yes = { { "ok", true } };
    const json no = { { "ok", false } };
    const auto& backup = generated("pw");
    // Needs a keyring without an item for "pw", so both tests that use this backup delete it
    // before they end.
    EXPECT_EQ(on_path(app, "has_saved_keychain_password", backup.path), no);
    // With nothing saved the answer is false and not an error, which lets a caller tell a missing
    // password from a saved one that fails.
    EXPECT_EQ(on_path(app, "unlock_with_saved_password", backup.path), no);
    EXPECT_EQ(on_path(app, "is_backup_unlocked", backup.path), no);

    EXPECT_EQ(unlock(app, backup.path, "pw"), yes);
    EXPECT_EQ(on_path(app, "close_decrypted_session", backup.path), yes);
    // Closing the session locks the backup but keeps the saved password, so the next call can open
    // it again without typing.
    EXPECT_EQ(on_path(app, "has_saved_keychain_password", backup.path), yes);
    EXPECT_EQ(on_path(app, "unlock_with_saved_password", backup.path), yes);
    EXPECT_EQ(on_path(app, "is_backup_unlocked", backup.path), yes);
    EXPECT_EQ(on_path(app, "close_decrypted_session", backup.path), yes);

    // A saved password that no longer opens the backup fails as a typed one
    // does, and leaves it locked.
    auto store = backup::crypto::open_backup_password_store();
    // Goes straight to the store, because the unlock command saves a password only after it has
    // worked.
    backup::crypto::save_backup_password(*store, backup.path, "not the password");
    // The answer to the typed password is the reference: the saved one must produce the same JSON,
    // error text included.
    auto typed = unlock(app, backup.path, "not the password");
    ASSERT_TRUE(typed.contains("err")) << typed;
    EXPECT_EQ(on_path(app, "unlock_with_saved_password", backup.path), typed);
    EXPECT_EQ(on_path(app, "is_backup_unlocked", backup.path), no);
    EXPECT_EQ(on_path(app, "delete_saved_keychain_password", backup.path), yes);
    EXPECT_EQ(on_path(app, "has_saved_keychain_password", backup.path), no);
}

TEST(SecretService, OnlyASuccessfulUnlockSaves)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    const auto& backup = generated("distinctive");
    // The request asks for saving, yet the unlock fails first, so no item may appear.
    EXPECT_TRUE(unlock(app, backup.path, "wrong").contains("err"));
    EXPECT_EQ(saved(app, "distinctive"), (json { { "ok", nullptr } }));
    EXPECT_EQ(saved(app, "never-saved"), (json { { "ok", nullptr } }));
}

TEST(SecretService, ALaterSaveReplacesTheItem)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    auto store = backup::crypto::open_backup_password_store();
    const auto& backup = generated("distinctive");
    // Plants an item for the same folder. The unlock below must replace its value, though the
    // account was already taken.
    backup::crypto::save_backup_password(*store, backup.path, "an older password");
    EXPECT_EQ(saved(app, "distinctive"), (json { { "ok", "an older password" } }));
    EXPECT_EQ(unlock(app, backup.path, backup.password), (json { { "ok", true } }));
    EXPECT_EQ(saved(app, "distinctive"), (json { { "ok", backup.password } }));
    // One item per identifier, not one per save.
    auto all = qt::run_program("/usr/bin/secret-tool",
        { "search", "--all", "service", "com.quarnel.backuppassword", "account", "distinctive" }, "", 30);
    // secret-tool heads each found item with its object path in brackets, so counting "[/" counts
    // the items.
    std::size_t items = 0;
    for (std::size_t at = all.out.find("[/"); at != std::string::npos; at = all.out.find("[/", at + 1))
        ++items;
    // Both output streams are searched, so the count holds whichever of them carries the headings.
    std::size_t err_items = 0;
    for (std::size_t at = all.err.find("[/"); at != std::string::npos; at = all.err.find("[/", at + 1))
        ++err_items;
    EXPECT_EQ(items + err_items, 1u) << all.out << all.err;
    backup::crypto::delete_saved_backup_password(*store, "distinctive");
    EXPECT_EQ(call_command(app, "close_decrypted_session", { { "backupPath", backup.path.string() } }),
        (json { { "ok", true } }));
}

TEST(SecretService, EmptyAndNonUtf8SecretsReadAsNull)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    const auto& backup = generated("empty-password");
    EXPECT_EQ(unlock(app, backup.path, ""), (json { { "ok", true } }));
    // The empty password opens this backup, but reading it back gives null. A caller therefore
    // cannot tell a saved empty password from none.
    EXPECT_EQ(saved(app, "empty-password"), (json { { "ok", nullptr } }));

    // Uses the same service name as the backup password store, so saved() finds the item planted
    // here.
    auto store = platform::open_secret_service_store("com.quarnel.backuppassword");
    ASSERT_TRUE(store->store("binary", bytes("\xFF\xFE not text")));
    // The store itself returns the bytes unchanged; 0xFF and 0xFE never occur in UTF-8, and it is
    // saved_backup_password that turns them into nothing.
    EXPECT_EQ(store->lookup("binary"), std::string("\xFF\xFE not text"));
    EXPECT_EQ(saved(app, "binary"), (json { { "ok", nullptr } }));
    EXPECT_TRUE(store->remove("binary"));
    // At this level removing an absent item answers false, while the delete command answers true
    // for the same situation.
    EXPECT_FALSE(store->remove("binary"));
    EXPECT_EQ(call_command(app, "close_decrypted_session", { { "backupPath", backup.path.string() } }),
        (json { { "ok", true } }));
}

namespace {

// Swallows every method call sent to this connection: a Secret Service that
// owns its name and never replies.
GDBusMessage* drop_method_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer)
{
    // Only incoming method calls are dropped; the reply to this connection's own RequestName must
    // pass or the setup would hang. GDBus hands the filter ownership of the message, so dropping
    // one means releasing it and returning null.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

} // namespace

TEST(SilentSecretService, CallsGiveUpAtTheTimeLimit)
{
    GError* error = nullptr;
    // The fake service gets a connection of its own instead of the shared one from g_bus_get_sync,
    // so the filter cannot swallow messages meant for other users of that one.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr) << (error ? error->message : "");
    GDBusConnection* silent = g_dbus_connection_new_for_address_sync(address,
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_NE(silent, nullptr) << (error ? error->message : "");
    // Installed before the name is requested, so no caller can reach the service while it would
    // still answer.
    g_dbus_connection_add_filter(silent, drop_method_calls, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(silent, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(owned, nullptr) << (error ? error->message : "");
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    // If another process owned the name, the calls below would reach that one and the times would
    // prove nothing.
    ASSERT_EQ(reply, 1u); // the primary owner

    using clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(500);
    // Passes the limit explicitly, where the tests above leave it to the default.
    auto store = platform::open_secret_service_store("com.quarnel.backuppassword", limit);
    struct Case {
        const char* name;
        // Reduces the three operations to a bool, where false means that the store gave up without
        // a result.
        std::function<bool()> call;
    };
    const Case cases[] = {
        { "lookup", [&] { return store->lookup("x").has_value(); } },
        { "store", [&] { return store->store("x", bytes("secret")); } },
        { "remove", [&] { return store->remove("x"); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = clock::now();
        EXPECT_FALSE(c.call());
        auto took = clock::now() - start;
        // The lower bound, 400 ms, proves that the call really waited; a service missing from the
        // bus could fail at once. The upper one, 5.5 s, leaves room for a slow machine yet stays
        // well below the usual D-Bus timeout of about 25 s, so a limit that was not applied would
        // show.
        EXPECT_GE(took, limit - std::chrono::milliseconds(100));
        EXPECT_LT(took, limit + std::chrono::seconds(5));
    }
    g_object_unref(silent);
}
