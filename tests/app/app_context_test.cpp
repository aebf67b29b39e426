/*
 * Builds the application context from an empty asset table and checks its parts: window and
 * package identity, content security policy, asset scope and grants, window icon and updater
 * endpoint. Each test makes its own context, so none depends on another having run first. A
 * deliberate change to one of these settings has to be repeated in the expected literals here.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;

namespace {

// The context can be built without a single asset, so these tests need no page and no embedded
// files.
const AssetTable empty_table {};

} // namespace

TEST(AppContext, HoldsTheWindowIdentityAndPackage)
{
    AppContext context = build_app_context(empty_table);
    EXPECT_EQ(context.config.product_name, "Quarnel");
    EXPECT_EQ(context.config.version, "0.1.2");
    EXPECT_EQ(context.config.identifier, "com.quarnel.app");
    ASSERT_EQ(context.config.windows.size(), 1u);
    const WindowSettings* window = find_window(context.config, "main");
    // An unknown label gives null, as the "other" lookup below shows, so the test must stop here
    // before the pointer is read.
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title, "Quarnel");
    EXPECT_EQ(window->content, "index.html");
    EXPECT_EQ(window->inner_width, 1240);
    EXPECT_EQ(window->inner_height, 820);
    EXPECT_EQ(window->min_inner_width, 980);
    EXPECT_EQ(window->min_inner_height, 640);
    EXPECT_TRUE(window->resizable);
    EXPECT_TRUE(window->persistent_web_storage);
    EXPECT_FALSE(window->fullscreen);
    EXPECT_EQ(find_window(context.config, "other"), nullptr);

    EXPECT_EQ(context.package_info.name, "Quarnel");
    EXPECT_EQ(context.package_info.version, "0.1.2");
    EXPECT_EQ(context.package_info.package_name, "quarnel");
#ifdef QUARNEL_DEV_SERVER
    EXPECT_EQ(context.config.front_end, FrontEndSource::DevelopmentServer);
#else
    EXPECT_EQ(context.config.front_end, FrontEndSource::EmbeddedAssets);
#endif
    EXPECT_EQ(context.config.plugin_settings.size(), 1u);
    EXPECT_TRUE(context.config.plugin_settings.contains("updater"));
}

TEST(AppContext, PolicyHasSixDirectivesAndNoDevelopmentOriginsInRelease)
{
    std::string release = content_security_policy(FrontEndSource::EmbeddedAssets);
    std::string development = content_security_policy(FrontEndSource::DevelopmentServer);
    EXPECT_EQ(release,
        "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; font-src "
        "'self'; "
        "media-src 'self' asset: data: blob:; connect-src 'self' ipc:;");
    EXPECT_EQ(development,
        "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; font-src "
        "'self'; "
        "media-src 'self' asset: data: blob:; connect-src 'self' ipc: http://localhost:1420 "
        "http://127.0.0.1:1420;");
    EXPECT_EQ(release.find("1420"), std::string::npos);
    // Without a script-src, scripts fall under default-src. Serving a page with script hashes
    // appends a script-src to this policy; browsers ignore a second directive of the same name, so
    // one already present here would leave the appended hashes without effect.
    EXPECT_EQ(release.find("script-src"), std::string::npos);
    // Compared through the context's own front_end, so the check holds in development server
    // builds and in release builds alike.
    auto built = build_app_context(empty_table);
    EXPECT_EQ(built.config.security.content_security_policy, content_security_policy(built.config.front_end));
}

TEST(AppContext, AssetScopeAndGrantAreTheConfiguredOnes)
{
    AppContext context = build_app_context(empty_table);
    // Vectors compare element by element, so the order counts too. The variables are still
    // unexpanded in the context.
    const std::vector<std::string> patterns = { "$APPDATA/**", "$APPCACHE/**", "$APPLOCALDATA/**",
        "$HOME/Library/Application Support/MobileSync/Backup/**",
        "$HOME/Library/Application Support/Quarnel/**" };
    EXPECT_TRUE(context.config.security.asset_scope.enabled);
    EXPECT_EQ(context.config.security.asset_scope.patterns, patterns);
    EXPECT_EQ(context.grant.window_label, "main");
    EXPECT_TRUE(context.grant.local_content_only);
    EXPECT_EQ(context.grant.permission_sets,
        (std::vector<std::string> {
            "core:default", "opener:default", "updater:default", "process:allow-restart" }));
    EXPECT_EQ(context.grant.opener_url_scope,
        (std::vector<std::string> { "mailto:*", "tel:*", "http://*", "https://*" }));
    // A grant only names its permission sets, so each name is looked up among the defined ones; a
    // misspelt name would otherwise pass unnoticed.
    for (const auto& name : context.grant.permission_sets) {
        SCOPED_TRACE(name);
        bool defined = false;
        for (const auto& set : shell_permission_sets())
            defined = defined || set.name == name;
        EXPECT_TRUE(defined);
    }
}

TEST(AppContext, WindowIconIsOpaqueInsideAndClearAtTheCorners)
{
    AppContext context = build_app_context(empty_table);
    // 32 by 32 pixels of four bytes make 4096. The lambda below indexes without a bounds check, so
    // a wrong size must end the test first.
    ASSERT_EQ(context.window_icon.size(), 32u * 32u * 4u);
    // Rows are stored one after another with alpha as the fourth byte of a pixel: (16, 4) gives (4
    // * 32 + 16) * 4 + 3 = 579, and (31, 31) gives 4095, the last byte.
    auto alpha
        = [&](int x, int y) { return context.window_icon[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 4), 255);
    EXPECT_EQ(alpha(4, 16), 255);
}

TEST(AppContext, UpdateEndpointTakesTheVersionAndMustBeHttps)
{
    AppContext context = build_app_context(empty_table);
    ASSERT_EQ(context.config.updater.endpoints.size(), 1u);
    const auto& endpoint = context.config.updater.endpoints.front();
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/updates/latest.json?v={{current_version}}"));
    // The configured endpoint keeps its placeholder; the version is put in only when the URL is
    // made, turning "?v={{current_version}}" into "?v=0.1.2".
    EXPECT_TRUE(update_endpoint_url(endpoint, "0.1.2").ends_with("/updates/latest.json?v=0.1.2"));

    struct Case {
        const char* endpoint;
        bool accepted;
    };
    // The scheme is matched without regard to case, and "https:/" is refused because the scheme
    // alone, without both slashes, is not enough.
    const Case cases[] = {
        { "https://updates.example/latest.json", true },
        { "HTTPS://updates.example/latest.json", true },
        { "http://updates.example/latest.json", false },
        { "ftp://updates.example/latest.json", false },
        { "https:/", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        auto checked = check_update_endpoint(c.endpoint, context.config.updater);
        EXPECT_EQ(checked.has_value(), c.accepted);
        if (!checked) {
            EXPECT_EQ(checked.error().text(),
                "The configured updater endpoint must use a secure protocol like `https`.");
        }
    }
}
