// The media server's origin in the page's policy, and the server the shells start.
#include "app/app_services.h"
#include "app/media_access.h"
#include "app/page_calls.h"
#include "backupgen.h"
#include "commands/dispatcher.h"
#include "runtime/scratch_area.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <future>
#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

TEST(MediaPolicy, AddsTheOriginToMediaOnly)
{
    struct Case {
        const char* name;
        std::string policy;
        std::string expected;
    };
    // The origin joins the end of an existing media-src list, whether a semicolon or the end of
    // the policy closes it. Directive names are compared whole, so x-media-src does not count as
    // media-src. Where there is none, a new directive is added at the end, after a semicolon if
    // the policy lacks one.
    const Case cases[] = {
        { "Middle", "default-src 'self'; media-src 'self' asset: data: blob:; connect-src 'self' ipc:;",
            "default-src 'self'; media-src 'self' asset: data: blob: http://127.0.0.1:5; connect-src 'self' "
            "ipc:;" },
        { "Last", "img-src 'self'; media-src 'self'", "img-src 'self'; media-src 'self' http://127.0.0.1:5" },
        { "NamesThatOnlyContainIt", "x-media-src a; img-src b;",
            "x-media-src a; img-src b; media-src http://127.0.0.1:5;" },
        { "None", "default-src 'self'", "default-src 'self'; media-src http://127.0.0.1:5;" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::policy_with_media_origin(c.policy, "http://127.0.0.1:5"), c.expected);
    }
}

TEST(MediaAccess, ServesTheScratchAreaAndAdmitsItsOrigin)
{
    qt::TempHome home;
    app::AppContext context;
    // The policy has to be in the context before the server starts, because start_media_access
    // writes the server's origin into that same string.
    context.config.security.content_security_policy
        = app::content_security_policy(app::FrontEndSource::EmbeddedAssets);
    auto server = app::start_media_access(context);
    ASSERT_TRUE(server) << server.error().text();
    EXPECT_EQ(app::make_app_services(*server)->media_server(), *server);
    // The semicolon after the origin shows that it was added as the last source of media-src and
    // that the directive still ends there.
    EXPECT_NE(context.config.security.content_security_policy.find(
                  "media-src 'self' asset: data: blob: " + (*server)->origin() + ";"),
        std::string::npos);
    // The scratch area is served from the start, down to nested folders, without a page call
    // having asked for the file first.
    auto scratch = runtime::scratch_root();
    ASSERT_TRUE(scratch);
    qt::write_file(*scratch / "kqz_decrypted_pid_1_x" / "payloads" / "0a1b", "clear");
    EXPECT_TRUE((*server)->url_for(*scratch / "kqz_decrypted_pid_1_x" / "payloads" / "0a1b"));
    EXPECT_FALSE((*server)->url_for(home.home() / ".bashrc"));
}

namespace {

// Two backups hold the same movie, one plain and one encrypted, and a running media server is
// reached through the same page-call routing a page uses. The tests therefore cover the command's
// own checks and not just the server's list of folders.
class MediaUrls : public ::testing::Test {
protected:
    void SetUp() override
    {
        const nlohmann::json file = { { "domain", "CameraRollDomain" },
            { "path", "Media/DCIM/100APPLE/IMG_0001.MOV" }, { "content", "the movie's bytes" } };
        const nlohmann::json tree = { { "backups",
            nlohmann::json::array({ { { "folder", "plain" }, { "files", { file } } },
                { { "folder", "locked" }, { "encryption", { { "password", "pw" } } },
                    { "files", { file } } } }) } };
        // A failed assertion in SetUp ends it at once and GoogleTest then skips the test body, so
        // the tests can rely on the backups, the server and the application being there.
        auto made = qt::generate_backups(tree, home.root() / "backups");
        ASSERT_TRUE(made) << made.error();
        backups = std::move(*made);
        auto started = app::start_media_access(context);
        ASSERT_TRUE(started) << started.error().text();
        server = *started;
        application = std::make_shared<shell::headless::HeadlessApplication>(
            std::vector<std::string> {}, nullptr, app::make_app_services(server));
    }

    commands::CommandAnswer call(const std::string& cmd, nlohmann::json payload)
    {
        // The promise is shared with the callback because an answer may come after the wait below
        // has given up and this function has returned; the callback then still has a live promise
        // to set.
        auto promise = std::make_shared<std::promise<commands::CommandAnswer>>();
        auto future = promise->get_future();
        auto responder = std::make_shared<commands::CommandResponder>(
            cmd, [promise](commands::CommandAnswer answer) { promise->set_value(std::move(answer)); });
        app::route_page_call(context, { "main", true }, { cmd, std::move(payload) }, application, nullptr,
            &commands::dispatch_command, responder);
        // A command that does not answer becomes a failed answer after ten seconds, so the test
        // fails with a text instead of hanging.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return { false, "no answer" };
        return future.get();
    }
    commands::CommandAnswer url_of(const std::filesystem::path& path)
    {
        return call("plugin:media|url", { { "path", path.string() } });
    }
    // The folder must be "plain" or "locked", the two made in SetUp: the lookups are dereferenced
    // without a check.
    const qt::GeneratedFile& movie(const std::string& folder)
    {
        return *backups.find(folder)->find_file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.MOV");
    }

    // Declared first, so the temporary home is set up before the context is built and is removed
    // after the server and the application are gone.
    qt::TempHome home;
    app::AppContext context = app::build_app_context(app::AssetTable {});
    std::shared_ptr<shell::headless::HeadlessApplication> application;
    qt::GeneratedBackups backups;
    std::shared_ptr<platform::MediaServer> server;
};

} // namespace

TEST_F(MediaUrls, AStoredFileOrItsDecryptedCopyNeverTheCiphertext)
{
    auto plain = url_of(movie("plain").stored_path);
    ASSERT_TRUE(plain.ok) << plain.text;
    // The URL holds the canonical path, percent-encoded, so the expected text is made the same
    // way; a temporary folder reached through a symbolic link would otherwise not compare equal.
    EXPECT_NE(
        plain.text.find(platform::percent_encode_path(fs::canonical(movie("plain").stored_path).string())),
        std::string::npos)
        << plain.text;
    // The plain backup is served from now on; a file beside the store is too.
    EXPECT_TRUE(server->url_for(backups.find("plain")->path / "Info.plist"));

    const auto& locked = movie("locked");
    // This has to come before the unlock: the same stored path is refused now and answered once
    // the backup is open.
    auto refused = url_of(locked.stored_path);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find("cannot be read from its backup"), std::string::npos) << refused.text;

    ASSERT_TRUE(call("unlock_encrypted_backup",
        { { "backupPath", backups.find("locked")->path.string() }, { "password", "pw" },
            { "saveToKeychain", false } })
                    .ok);
    auto decrypted = url_of(locked.stored_path);
    ASSERT_TRUE(decrypted.ok) << decrypted.text;
    auto scratch = runtime::scratch_root();
    ASSERT_TRUE(scratch);
    // After the unlock the URL leads to a copy in the scratch area. The check below makes sure the
    // encrypted backup's folder appears nowhere in it.
    EXPECT_NE(decrypted.text.find(platform::percent_encode_path(fs::canonical(*scratch).string())),
        std::string::npos)
        << decrypted.text;
    EXPECT_EQ(decrypted.text.find(platform::percent_encode_path(backups.find("locked")->path.string())),
        std::string::npos);
    // The encrypted backup's own folder is not served.
    EXPECT_FALSE(server->url_for(locked.stored_path));
    // Ends the session the unlock opened while the application and the home folder still exist.
    call("close_decrypted_session", { { "backupPath", backups.find("locked")->path.string() } });
}

TEST_F(MediaUrls, RefusesWhatIsNotServed)
{
    // The file really exists, so the "Outside" case is refused for where it lies and not because
    // it is missing.
    qt::write_file(home.root() / "elsewhere.mov", "x");
    struct Case {
        const char* name;
        std::string path;
        std::string error;
    };
    // Manifest.db lies in the backup's folder but is not a stored file, so it counts as outside.
    // "ff/ffff" has the shape of a stored file's path, a two-character folder and a name that
    // begins with it, so it gets as far as the backup and fails there with another text.
    const Case cases[] = {
        { "Outside", (home.root() / "elsewhere.mov").string(), "is outside the served folders" },
        { "NotInTheStore", (home.root() / "backups" / "plain" / "Manifest.db").string(),
            "is outside the served folders" },
        { "Relative", "plain/ab/abcdef", "The path plain/ab/abcdef is not absolute" },
        { "Missing", (home.root() / "backups" / "plain" / "ff" / "ffff").string(),
            "cannot be read from its backup" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = url_of(c.path);
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.text.find(c.error), std::string::npos) << answer.text;
    }
    // An application that serves no media.
    application = std::make_shared<shell::headless::HeadlessApplication>();
    // The first case's path now gets a different refusal: a missing server is reported before the
    // path is judged.
    auto none = url_of((home.root() / "elsewhere.mov").string());
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.text.find("The media server is not running"), std::string::npos) << none.text;
}
