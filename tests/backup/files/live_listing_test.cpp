// list_live_files through the dispatcher against the simulated device: what
// the walk lists, its bounds, the filter and the failures it reports.
#include "live_sim.h"

#include "core/command_error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::live_files_test;

namespace {

// The offset counts entries that match the query, in sorted order, and not files on the device. A
// page holds at most 200 entries, so an offset of 200 asks for the second page.
nlohmann::json list_payload(
    const std::string& udid, const std::string& query, std::uint32_t offset = 0, bool network = false)
{
    return { { "deviceUdid", udid }, { "network", network }, { "query", query }, { "offset", offset } };
}

// Keeps the order of the answer, so comparing the result with a list checks the sorting as well as
// the selection.
std::vector<std::string> listed_paths(const qt::Reply& answer)
{
    std::vector<std::string> paths;
    // Copied into a local, so that the loop does not depend on how long the value returned by
    // ordered() lives.
    auto files = answer.ordered()["files"];
    for (const auto& entry : files)
        paths.push_back(entry["relativePath"]);
    return paths;
}

// The paths the device was asked to list, in order.
std::vector<std::string> listed_folders(const LiveDevice& device)
{
    // value() gives "" where a request has no such key, so requests of other kinds are passed over
    // instead of throwing.
    std::vector<std::string> folders;
    for (const auto& request : device.afc_requests())
        if (request.value("operation_name", "") == "READ_DIR") folders.push_back(request.value("path", ""));
    return folders;
}

// Whether the device received `operation` for `path` (as sent: normalised,
// with a leading "/").
bool was_asked(const LiveDevice& device, const std::string& operation, const std::string& path)
{
    // Searches the whole log since the device started or the log was last cleared. A check that
    // something was not asked therefore covers all the listings made until then.
    for (const auto& request : device.afc_requests())
        if (request.value("operation_name", "") == operation && request.value("path", "") == path)
            return true;
    return false;
}

// A media tree without a "Books" folder, with names the listing must drop
// and a folder outside the roots.
nlohmann::json media_tree()
{
    // The names with a double quote, a line feed or a carriage return are ones that the path check
    // refuses, so an export could not fetch them. The entry ending in "/" is a folder with nothing
    // in it; it adds no file to the answer but must still be visited.
    return {
        { "DCIM/100APPLE/IMG_0001.JPG", { { "size", 1234 } } },
        { "DCIM/100APPLE/IMG_0002.MOV", { { "size", 70000 } } },
        { "Downloads/report.pdf", "a report" },
        { "Downloads/link", { { "type", "link" }, { "target", "report.pdf" } } },
        { "Downloads/say \"hi\".txt", "quoted" },
        { "Downloads/two\nlines.txt", "line feed" },
        { "Downloads/cr\r.txt", "carriage return" },
        { "Recordings/Memo.m4a", "memo" },
        { "iTunes_Control/iTunes/", { { "type", "dir" } } },
        { "Other/secret.txt", "outside the roots" },
    };
}

} // namespace

TEST(LiveListing, ListsTheMediaRoots)
{
    LiveDevice device(media_tree());
    LiveRunner runner;

    auto photos = qt::call(runner.handle(), "list_live_files", list_payload(device_udid, "jpg"));
    ASSERT_TRUE(photos.ok) << photos.ordered();
    // Compares the serialised text, so the order of the keys counts as well as their values.
    EXPECT_EQ(photos.ordered().dump(),
        R"({"files":[{"fileId":"live:DCIM/100APPLE/IMG_0001.JPG","name":"IMG_0001.JPG","domain":"iPhone Media",)"
        R"("relativePath":"DCIM/100APPLE/IMG_0001.JPG","sizeBytes":1234}],"truncated":false})");

    struct Case {
        const char* name;
        std::string udid;
        bool network;
        std::string query;
        std::vector<std::string> paths;
    };
    // "100apple" occurs only in the folder part, so the filter must look at the path and not just
    // the name. "secret" occurs only in the folder outside the roots, and finding nothing is a
    // successful answer with an empty list.
    const Case cases[] = {
        { "Everything", device_udid, false, "",
            { "DCIM/100APPLE/IMG_0001.JPG", "DCIM/100APPLE/IMG_0002.MOV", "Downloads/link",
                "Downloads/report.pdf", "Recordings/Memo.m4a" } },
        { "FolderName", device_udid, false, "100apple",
            { "DCIM/100APPLE/IMG_0001.JPG", "DCIM/100APPLE/IMG_0002.MOV" } },
        { "UpperCaseQuery", device_udid, false, "MEMO", { "Recordings/Memo.m4a" } },
        { "NoMatch", device_udid, false, "secret", {} },
        { "FirstDevice", "", false, "mov", { "DCIM/100APPLE/IMG_0002.MOV" } },
        { "OverTheNetwork", device_udid, true, "pdf", { "Downloads/report.pdf" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer
            = qt::call(runner.handle(), "list_live_files", list_payload(c.udid, c.query, 0, c.network));
        ASSERT_TRUE(answer.ok) << answer.ordered();
        EXPECT_EQ(listed_paths(answer), c.paths);
        EXPECT_EQ(answer.ordered()["truncated"], false);
    }

    auto everything = qt::call(runner.handle(), "list_live_files", list_payload(device_udid, ""));
    ASSERT_TRUE(everything.ok);
    // Index 2 follows from the sorted order of the "Everything" case: the two photos come first,
    // then "Downloads/link".
    auto link = everything.ordered()["files"][2];
    // "report.pdf" has 10 characters, while the file it points to holds 8 bytes ("a report");
    // following the link would give 8.
    EXPECT_EQ(link["sizeBytes"], 10); // a link's own size: its target's name
    EXPECT_EQ(everything.ordered()["files"][1]["sizeBytes"], 70000);
    // The roots are listed in their order, then the folders found in them;
    // nothing outside the roots is asked for.
    auto folders = listed_folders(device);
    // The log holds the requests of all the listings above, and the first nine belong to the "jpg"
    // one: seven roots and two folders. That query matches nothing in iTunes_Control, yet the
    // folder is walked, so the filter does not shorten the walk. The size is asserted first
    // because begin() + 9 is undefined on a shorter vector.
    ASSERT_GE(folders.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.begin() + 9),
        (std::vector<std::string> { "/DCIM", "/Downloads", "/Books", "/Recordings", "/PhotoData",
            "/PublicStaging", "/iTunes_Control", "/DCIM/100APPLE", "/iTunes_Control/iTunes" }));
    EXPECT_FALSE(was_asked(device, "READ_DIR", "/Other"));
}

TEST(LiveListing, FiltersWithFullUnicodeLowerCasing)
{
    LiveDevice device({
        { "Downloads/İstanbul.jpg", "dotted capital" },
        { "Downloads/istanbul.jpg", "plain" },
        { "Downloads/ÇAĞRI.m4a", "turkish capitals" },
    });
    LiveRunner runner;
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> paths;
    };
    // "İ" lower-cases to "i" followed by U+0307, so it finds only the name
    // that holds a dotted capital; a plain "I" lower-cases to "i".
    const Case cases[] = {
        { "DottedCapital", "İ", { "Downloads/İstanbul.jpg" } },
        { "DottedCapitalWord", "İSTANBUL", { "Downloads/İstanbul.jpg" } },
        { "DecomposedDottedI", "i\xcc\x87stanbul", { "Downloads/İstanbul.jpg" } },
        { "PlainCapital", "ISTANBUL", { "Downloads/istanbul.jpg" } },
        { "DotlessSmall", "ı", {} },
        { "TurkishCapitals", "ÇAĞ", { "Downloads/ÇAĞRI.m4a" } },
        { "TurkishSmall", "çağrı", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = qt::call(runner.handle(), "list_live_files", list_payload(device_udid, c.query));
        ASSERT_TRUE(answer.ok) << answer.ordered();
        EXPECT_EQ(listed_paths(answer), c.paths);
    }
}

TEST(LiveListing, WalksThreeLevels)
{
    // One file at each depth shows where the walk stops. DCIM, DCIM/a and DCIM/a/b are the three
    // levels that are listed; DCIM/a/b/c is seen as an entry of the third but not opened, so
    // "fourth.jpg" and "fifth.jpg" stay unknown.
    LiveDevice device({
        { "DCIM/top.jpg", "1" },
        { "DCIM/a/second.jpg", "2" },
        { "DCIM/a/b/third.jpg", "3" },
        { "DCIM/a/b/c/fourth.jpg", "4" },
        { "DCIM/a/b/c/d/fifth.jpg", "5" },
    });
    LiveRunner runner;
    auto answer = qt::call(runner.handle(), "list_live_files", list_payload(device_udid, ""));
    ASSERT_TRUE(answer.ok) << answer.ordered();
    EXPECT_EQ(listed_paths(answer),
        (std::vector<std::string> { "DCIM/a/b/third.jpg", "DCIM/a/second.jpg", "DCIM/top.jpg" }));
    // Folders of the third level are found but never listed, and that is no
    // limit reached.
    EXPECT_EQ(answer.ordered()["truncated"], false);
    EXPECT_TRUE(was_asked(device, "GET_FILE_INFO", "/DCIM/a/b/c"));
    EXPECT_FALSE(was_asked(device, "READ_DIR", "/DCIM/a/b/c"));
}

TEST(LiveListing, StopsAtFiveThousandEntries)
{
    nlohmann::json files = nlohmann::json::object();
    // The loop includes 5000 and so makes 5001 files, one more than the limit. Padding to four
    // digits makes the byte order of the names the same as their numeric order.
    for (int i = 0; i <= 5000; ++i)
        files[fmt::format("Downloads/f{:04}", i)] = "";
    LiveDevice device(files);
    LiveRunner runner;

    // A page of 200 from offset 4800 ends exactly at the last of the 5000 entries, so its final
    // name shows where the walk stopped.
    auto last_page = qt::call(runner.handle(), "list_live_files", list_payload(device_udid, "", 4800));
    ASSERT_TRUE(last_page.ok) << last_page.ordered();
    ASSERT_EQ(last_page.ordered()["files"].size(), 200u);
    EXPECT_EQ(last_page.ordered()["files"][199]["relativePath"], "Downloads/f4999");
    EXPECT_EQ(last_page.ordered()["truncated"], true);
    // The walk ends at its 5000th entry: the 5001st is never asked about.
    EXPECT_TRUE(was_asked(device, "GET_FILE_INFO", "/Downloads/f4999"));
    EXPECT_FALSE(was_asked(device, "GET_FILE_INFO", "/Downloads/f5000"));

    // An offset at the end of the entries is no error: the page is empty, and it still tells that
    // the walk was cut short.
    auto past = qt::call(runner.handle(), "list_live_files", list_payload(device_udid, "", 5000));
    ASSERT_TRUE(past.ok) << past.ordered();
    EXPECT_TRUE(past.ordered()["files"].empty());
    EXPECT_EQ(past.ordered()["truncated"], true);
}

TEST(LiveListing, QueuesAtMost350FoldersALevel)
{
    LiveDevice device(nlohmann::json::object());
    LiveRunner runner;
    struct Case {
        const char* name;
        int folders;
        bool truncated;
    };
    // 350 folders fit and the answer is complete; with 351 the last one, d350, is left out and the
    // answer is marked truncated.
    const Case cases[] = { { "AtTheLimit", 350, false }, { "OverTheLimit", 351, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json files = nlohmann::json::object();
        for (int i = 0; i < c.folders; ++i)
            files[fmt::format("DCIM/d{:03}/x.jpg", i)] = "x";
        // Gives the same device a new set of files, so both cases run on one simulation.
        device.sim().control({ { "op", "set" }, { "udid", device_udid }, { "files", files } });
        // Without this the second case would also see the requests of the first, and its check
        // that d349 was listed could pass on those alone.
        device.sim().clear_log();

        // With one file in each folder that is read, 350 entries are found. Skipping 200 leaves
        // 150, which fits in one page and ends with the file of the last folder allowed.
        auto answer = qt::call(runner.handle(), "list_live_files", list_payload(device_udid, "", 200));
        ASSERT_TRUE(answer.ok) << answer.ordered();
        ASSERT_EQ(answer.ordered()["files"].size(), 150u);
        EXPECT_EQ(answer.ordered()["files"][149]["relativePath"], "DCIM/d349/x.jpg");
        EXPECT_EQ(answer.ordered()["truncated"], c.truncated);
        EXPECT_TRUE(was_asked(device, "READ_DIR", "/DCIM/d349"));
        EXPECT_FALSE(was_asked(device, "READ_DIR", "/DCIM/d350"));
    }
}

TEST(LiveListing, ReportsFailures)
{
    LiveDevice device(media_tree());
    LiveRunner runner;
    struct Case {
        const char* name;
        std::string udid;
        std::string error;
    };
    // Two blanks are not the same as an empty identifier, which picks the first device: they are
    // looked up as they stand. The four spaces in the message are the two blanks between the
    // spaces of the text itself.
    const Case cases[] = {
        { "BlankUdidSkipsPairing", "  ",
            "Canlı dosya bağlantısı başlatılamadı: Device with UDID    not found in usbmuxd device list" },
        { "NotADeviceIdentifier", "--help",
            coded_error(ErrorCode::PairingFailed, "invalid device identifier") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = qt::call(runner.handle(), "list_live_files", list_payload(c.udid, ""));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.ordered(), c.error);
    }
    // A pairing failure stops before usbmuxd is asked for a connection.
    for (const auto& entry : device.sim().log())
        EXPECT_NE(entry.value("MessageType", ""), "Connect");

    // Comes after the other cases because it leaves no device attached. The empty identifier then
    // has no first device to pick and gets an error of its own.
    device.sim().detach(device_udid);
    auto none = qt::call(runner.handle(), "list_live_files", list_payload("", ""));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.ordered(), "Canlı dosya bağlantısı başlatılamadı: No iOS devices connected via usbmuxd");
}

// A connection that breaks off during the walk fails the listing instead of
// answering with what was read before (or nothing) as if it were complete.
TEST(LiveListing, FailsWhenTheConnectionBreaksOff)
{
    LiveDevice device(media_tree());
    // The budget of 700 bytes is enough for some replies but not for the whole walk, so the cut
    // falls between the first answer and the last.
    device.fault({ { "kind", "close_after_bytes" }, { "bytes", 700 } });
    LiveRunner runner;
    auto answer = qt::call(runner.handle(), "list_live_files", list_payload(device_udid, ""));
    ASSERT_FALSE(answer.ok) << answer.ordered();
    EXPECT_TRUE(answer.ordered().get<std::string>().starts_with("AFC ")) << answer.ordered();
    // The walk had its first replies: the conduit sent 700 bytes before the cut.
    EXPECT_EQ(device.sim().wait_log({ { "fault", "close_after_bytes" } })[0]["sent"], 700);
    // At least two requests arrived, so the failure came from a walk already under way.
    EXPECT_GE(device.afc_requests().size(), 2u);
}
