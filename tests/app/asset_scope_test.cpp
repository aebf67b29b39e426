/*
 * Checks which files the asset scope lets out, using real files, links and a fifo under a
 * temporary home. The first test opens paths through open_scoped_file with the scope of a built
 * context; the other two cover the helpers for path containment and for turning an asset URL into
 * a path. Together they pin down that the decision rests on the canonical path, compared by whole
 * components.
 */
#include "app/asset_scope.h"

#include "app/app_context.h"
#include "temp_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::app;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

TEST(AssetScope, ServesOnlyFilesWhoseCanonicalPathLiesInARoot)
{
    // Must stay alive for the whole test: the scope's patterns are stored with $HOME and $APPDATA
    // unexpanded and have to resolve to the folders made below.
    qt::TempHome home;
    AppContext context = build_app_context(AssetTable {});
    const AssetScope& scope = context.config.security.asset_scope;

    fs::path backup = home.data_home() / "MobileSync/Backup";
    fs::path deep_dir = backup / "00008101-ABC/ab";
    fs::path deep = deep_dir / "ab12cd";
    fs::path documents = home.home() / "Documents";
    fs::path support = home.data_home() / "Quarnel/Wallpapers";
    fs::path app_data = home.data_home() / "com.quarnel.app";
    fs::path app_cache = home.cache_home() / "com.quarnel.app";
    for (const auto& dir :
        { deep_dir, documents, support, app_data, app_cache, home.data_home() / "MobileSync/Backup2" })
        fs::create_directories(dir);
    qt::write_file(deep, "video");
    qt::write_file(documents / "secret.txt", "secret");
    qt::write_file(support / "udid.png", "png");
    qt::write_file(app_data / "thumb.jpg", "jpg");
    qt::write_file(app_cache / "cached.bin", "bin");
    qt::write_file(home.data_home() / "MobileSync/Backup2/x", "sibling");
    // Both links lie inside the backup root but lead to Documents. A check of the path as written
    // would let them through; only resolving the links first shows where they end.
    fs::create_symlink(documents / "secret.txt", backup / "link-out");
    fs::create_symlink(documents, backup / "dir-link");
    ASSERT_EQ(::mkfifo((deep_dir / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        fs::path path;
        const char* error; // empty: served
    };
    // In DotDotOut the first ".." cancels 00008101-ABC, the next two climb from Backup through
    // MobileSync to data_home(), and the last two go two folders above that, where Documents lies.
    // Backup2 begins with the text "Backup" yet is another folder. Folder and Fifo are inside the
    // scope and are refused for their type alone.
    const Case cases[] = {
        { "BackupAtAnyDepth", deep, "" },
        { "SupportFolder", support / "udid.png", "" },
        { "AppData", app_data / "thumb.jpg", "" },
        { "AppCache", app_cache / "cached.bin", "" },
        { "Documents", documents / "secret.txt", "is outside the asset scope" },
        { "DotDotOut", backup / "00008101-ABC/../../../../../Documents/secret.txt",
            "is outside the asset scope" },
        { "LinkOut", backup / "link-out", "is outside the asset scope" },
        { "ThroughLinkedFolder", backup / "dir-link/secret.txt", "is outside the asset scope" },
        { "SiblingWithSamePrefix", home.data_home() / "MobileSync/Backup2/x", "is outside the asset scope" },
        { "Missing", backup / "nothing-here", "not found" },
        { "Relative", "Library/x", "is not absolute" },
        { "Folder", backup, "is not a regular file" },
        // Answered at once: an open without O_NONBLOCK waits for a writer.
        { "Fifo", deep_dir / "fifo", "is not a regular file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_scoped_file(scope, c.path);
        if (!*c.error) {
            ASSERT_TRUE(opened) << opened.error().text();
            EXPECT_TRUE(opened->fd.is_open());
            // The expected path is made canonical too, because the temporary folder may itself be
            // reached through a link.
            EXPECT_EQ(opened->canonical_path, fs::canonical(c.path));
        } else {
            ASSERT_FALSE(opened);
            EXPECT_NE(opened.error().text().find(c.error), std::string::npos) << opened.error().text();
        }
    }
}

TEST(AssetScope, ComparesWholeComponents)
{
    struct Case {
        const char* path;
        const char* root;
        bool within;
    };
    // A root contains itself but not its parent. "/a/bc" starts with the text "/a/b" but differs
    // in its second component, and "/" already ends in a separator, so adding another before
    // comparing would miss "/x/y".
    const Case cases[] = {
        { "/a/b/c", "/a/b", true },
        { "/a/b", "/a/b", true },
        { "/a/bc", "/a/b", false },
        { "/a", "/a/b", false },
        { "/x/y", "/", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.root);
        EXPECT_EQ(is_within(c.path, c.root), c.within);
    }
}

TEST(AssetScope, ReadsThePathOfAnAssetUrl)
{
    struct Case {
        const char* url_path;
        std::optional<fs::path> path;
    };
    // An escaped and a plain leading slash give the same absolute path, and the query is dropped.
    // "%00" must be refused: system calls end a path at the first zero byte, so "/etc", zero,
    // ".png" would name "/etc". Bad escapes and an empty path also give nothing.
    const Case cases[] = {
        { "/%2Fhome%2Fu%2Fa%20b.mov", fs::path("/home/u/a b.mov") },
        { "/home/u/x.png", fs::path("/home/u/x.png") },
        { "/%2Fhome%2Fu%2Fx.png?v=1", fs::path("/home/u/x.png") },
        { "/%2Fetc%00.png", std::nullopt },
        { "/%zz", std::nullopt },
        { "/", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url_path);
        EXPECT_EQ(asset_url_to_path(c.url_path), c.path);
    }
}
