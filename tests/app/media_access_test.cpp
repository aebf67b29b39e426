// The media server's origin in the page's policy, and the server the shells start.
#include "app/media_access.h"
#include "runtime/scratch_area.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;

TEST(MediaPolicy, AddsTheOriginToMediaOnly)
{
    struct Case {
        const char* name;
        std::string policy;
        std::string expected;
    };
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
    context.config.security.content_security_policy
        = app::content_security_policy(app::FrontEndSource::EmbeddedAssets);
    auto server = app::start_media_access(context);
    ASSERT_TRUE(server) << server.error().text();
    EXPECT_EQ(platform::media_server(), *server);
    EXPECT_NE(context.config.security.content_security_policy.find(
                  "media-src 'self' asset: data: blob: " + (*server)->origin() + ";"),
        std::string::npos);
    auto scratch = runtime::scratch_root();
    ASSERT_TRUE(scratch);
    qt::write_file(*scratch / "kqz_decrypted_pid_1_x" / "payloads" / "0a1b", "clear");
    EXPECT_TRUE((*server)->url_for(*scratch / "kqz_decrypted_pid_1_x" / "payloads" / "0a1b"));
    EXPECT_FALSE((*server)->url_for(home.home() / ".bashrc"));
    platform::set_media_server(nullptr);
}
