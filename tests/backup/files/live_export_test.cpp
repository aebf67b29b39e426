// export_live_file through the dispatcher against the simulated device: the
// bytes that arrive, the IDs refused before any dialog, and what a transfer
// that breaks off leaves behind.
#include "live_sim.h"

#include "core/command_error.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::live_files_test;
namespace fs = std::filesystem;

namespace {

// Larger than the 65536-byte file, so it cannot arrive in one read of that size: 200000 = 3 *
// 65536 + 3392. It also lies above the fault points of 70000 and 100000 bytes used further down,
// so those faults strike in the middle of the file.
constexpr std::size_t big_size = 200000;

// The file ID goes in as given, without adding "live:", so that the refusal cases can send IDs
// that lack the prefix. An empty udid asks for the first device.
nlohmann::json export_payload(const std::string& file_id, const std::string& udid = device_udid)
{
    return { { "deviceUdid", udid }, { "network", false }, { "fileId", file_id } };
}

// A string is the file's content, while a "size" gives a file whose bytes are compared with
// generated_content of the same length. The empty string makes a file of zero bytes.
nlohmann::json export_tree()
{
    return {
        { "DCIM/100APPLE/IMG_0001.JPG", { { "size", 1234 } } },
        { "DCIM/empty.bin", "" },
        { "DCIM/chunk.bin", { { "size", 65536 } } },
        { "DCIM/big.bin", { { "size", big_size } } },
    };
}

// Sets the process's file-creation mask for one test.
class Umask {
public:
    // umask returns the previous mask, so one call both sets the new mask and saves the old one.
    // The mask belongs to the whole process: if the destructor did not put it back, files made by
    // later tests would get other modes.
    explicit Umask(mode_t mask)
        : m_saved(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

} // namespace

TEST(LiveExport, WritesTheDeviceBytes)
{
    LiveDevice device(export_tree());
    // Fixes the mode expected below whatever mask the test process inherited: 0666 with the bits
    // of 022 removed is 0644.
    Umask mask(022);
    struct Case {
        const char* name;
        std::string path;
        std::size_t size;
        std::string udid;
        bool replaces;
    };
    const Case cases[] = {
        { "Photo", "DCIM/100APPLE/IMG_0001.JPG", 1234, device_udid, false },
        { "Empty", "DCIM/empty.bin", 0, device_udid, false },
        { "OneReadChunk", "DCIM/chunk.bin", 65536, device_udid, false },
        { "Big", "DCIM/big.bin", big_size, device_udid, false },
        { "FirstDevice", "DCIM/big.bin", big_size, "", false },
        { "ReplacesAFile", "DCIM/big.bin", big_size, device_udid, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder per case, so that the check of the folder's names sees only what this export
        // left there.
        fs::path folder = device.home().downloads() / c.name;
        fs::create_directories(folder);
        fs::path destination = folder / "saved.bin";
        if (c.replaces) qt::write_file(destination, "old content");
        // The runner's list scripts the answers to the save dialog: a path is the chosen
        // destination, "cancel" dismisses the dialog.
        LiveRunner runner({ destination.string() });

        auto answer = qt::call(runner.handle(), "export_live_file", export_payload("live:" + c.path, c.udid));
        ASSERT_TRUE(answer.ok) << answer.ordered();
        EXPECT_EQ(answer.ordered(), destination.string());
        EXPECT_EQ(runner.app().scripted_dialogs().opened().size(), 1u);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both contents on a mismatch,
        // up to 200000 bytes of each.
        EXPECT_TRUE(qt::read_file(destination) == generated_content(c.size));
        // Nothing else is left in the folder, and the file has the mode of
        // any file the user saves.
        EXPECT_EQ(folder_names(folder), std::vector<std::string> { "saved.bin" });
        struct stat info { };
        ASSERT_EQ(::stat(destination.c_str(), &info), 0);
        // The mask 0777 drops the file type bits that st_mode also carries. A file that kept the
        // 0600 mkstemp gives would fail here.
        EXPECT_EQ(info.st_mode & 0777, 0644u);
    }
}

TEST(LiveExport, RefusesInvalidIdsBeforeAnyDialog)
{
    LiveDevice device(export_tree());
    const std::string invalid_path = "Geçersiz canlı dosya yolu / Invalid live file path";
    struct Case {
        const char* name;
        std::string file_id;
        std::string udid;
        std::string error;
    };
    // "live:." and "live:./." pass as paths, since "." is a valid segment, but name no file, so
    // they get the filename error instead of the path error. The last case has a good file ID and
    // fails on the device identifier, which shows that pairing too comes before the dialog.
    const Case cases[] = {
        { "NoPrefix", "DCIM/big.bin", device_udid, invalid_path },
        { "BackupFileId", std::string(40, 'a'), device_udid, invalid_path },
        { "PrefixAlone", "live:", device_udid, invalid_path },
        { "Absolute", "live:/etc/passwd", device_udid, invalid_path },
        { "ParentSegment", "live:a/../b", device_udid, invalid_path },
        { "ParentAtEnd", "live:DCIM/..", device_udid, invalid_path },
        { "LineFeed", "live:DCIM/a\nb", device_udid, invalid_path },
        { "DoubleQuote", "live:DCIM/a\"b", device_udid, invalid_path },
        { "NoFileName", "live:.", device_udid, "Geçersiz dosya adı / Invalid filename" },
        { "NoFileNameAfterFolder", "live:./.", device_udid, "Geçersiz dosya adı / Invalid filename" },
        { "PairingFails", "live:DCIM/big.bin", "--help",
            coded_error(ErrorCode::PairingFailed, "invalid device identifier") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path destination = device.home().downloads() / "refused.bin";
        LiveRunner runner({ destination.string() });
        auto answer = qt::call(runner.handle(), "export_live_file", export_payload(c.file_id, c.udid));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.ordered(), c.error);
        // A destination was scripted, so a dialog opened too early would have been answered and
        // would show up in this list.
        EXPECT_TRUE(runner.app().scripted_dialogs().opened().empty());
        EXPECT_FALSE(fs::exists(destination));
    }
    // The device is shared by the whole loop, so one check at the end covers all the cases: none
    // got as far as an AFC request.
    EXPECT_TRUE(device.afc_requests().empty());
}

TEST(LiveExport, CancelledDialogReadsNothing)
{
    LiveDevice device(export_tree());
    LiveRunner runner({ "cancel" });
    auto answer = qt::call(runner.handle(), "export_live_file", export_payload("live:DCIM/big.bin"));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.ordered(), "CANCELLED");
    // The dialog did open, so the empty request list below means that the device is first asked
    // about the file after a destination is chosen. A file missing on the device is therefore
    // reported only after the dialog.
    EXPECT_EQ(runner.app().scripted_dialogs().opened().size(), 1u);
    EXPECT_TRUE(device.afc_requests().empty());
}

// The save dialog's own buttons speak the language the page names; a call
// that names none keeps the toolkit's English ones.
TEST(LiveExport, DialogButtonsFollowTheNamedLanguage)
{
    struct Case {
        nlohmann::json language; // null: the key is left out
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        { nullptr, { "_Save", "_Cancel" } },
        { "en", { "_Save", "_Cancel" } },
        { "tr", { "_Kaydet", "_İptal" } },
    };
    LiveDevice device(export_tree());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.dump());
        // Cancelling is enough here: the buttons are recorded when the dialog opens, and no file
        // has to be transferred.
        LiveRunner runner({ "cancel" });
        auto payload = export_payload("live:DCIM/empty.bin");
        if (!c.language.is_null()) payload["language"] = c.language;
        auto answer = qt::call(runner.handle(), "export_live_file", payload);
        EXPECT_EQ(answer.ordered(), "CANCELLED");
        // The outer vector holds one entry per dialog, so this also checks that exactly one was
        // opened.
        EXPECT_EQ(
            runner.app().scripted_dialogs().buttons(), std::vector<std::vector<std::string>> { c.buttons });
    }
}

// A transfer that breaks off, or that the device ends before the size it
// reported, leaves nothing under the chosen name: neither a partial file nor
// a damaged earlier file of that name, and no temporary file beside it.
TEST(LiveExport, BrokenTransferLeavesNoFile)
{
    LiveDevice device(export_tree());
    struct Case {
        const char* name;
        nlohmann::json fault;
        std::string error; // exact, or the start of a transport text ending in "..."
        bool replaces;
    };
    // The faults at 70000 bytes lie past the first 65536, so part of the file has already been
    // received. With status 0 the read reports no error and the data simply ends; only the
    // comparison with the reported size of 200000 can tell that the file is incomplete.
    const Case cases[] = {
        { "ConnectionClosed", { { "kind", "close_after_bytes" }, { "bytes", 100000 } }, "AFC ...", false },
        { "ConnectionClosedOverAFile", { { "kind", "close_after_bytes" }, { "bytes", 100000 } }, "AFC ...",
            true },
        { "ReadError", { { "kind", "read_error" }, { "path", "DCIM/big.bin" }, { "after_bytes", 70000 } },
            "AFC read failed for DCIM/big.bin: status 4", false },
        { "EndedEarly",
            { { "kind", "read_error" }, { "path", "DCIM/big.bin" }, { "after_bytes", 70000 },
                { "status", 0 } },
            "Dosya aktarımı eksik kaldı / File transfer incomplete: 70000 of 200000 bytes", false },
        { "EndedEarlyOverAFile",
            { { "kind", "read_error" }, { "path", "DCIM/big.bin" }, { "after_bytes", 70000 },
                { "status", 0 } },
            "Dosya aktarımı eksik kaldı / File transfer incomplete: 70000 of 200000 bytes", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one device, and a fault left from the case before could strike first and
        // give the wrong error.
        device.sim().control({ { "op", "clear_faults" } });
        device.fault(c.fault);
        fs::path folder = device.home().downloads() / c.name;
        fs::create_directories(folder);
        fs::path destination = folder / "big.bin";
        if (c.replaces) qt::write_file(destination, "old content");
        LiveRunner runner({ destination.string() });

        auto answer = qt::call(runner.handle(), "export_live_file", export_payload("live:DCIM/big.bin"));
        ASSERT_FALSE(answer.ok);
        auto text = answer.ordered().get<std::string>();
        // The three dots are cut off before comparing: "AFC ..." has 7 characters, and the first
        // 4, "AFC " with its space, must start the text.
        if (c.error.ends_with("..."))
            EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 3))) << text;
        else
            EXPECT_EQ(text, c.error);
        if (c.replaces) {
            // An export that opened the destination for writing at the start would already have
            // emptied this file when the transfer broke off.
            EXPECT_EQ(qt::read_file(destination), "old content");
            EXPECT_EQ(folder_names(folder), std::vector<std::string> { "big.bin" });
        } else {
            EXPECT_TRUE(folder_names(folder).empty());
        }
    }
}

TEST(LiveExport, ReportsDeviceAndDestinationFailures)
{
    LiveDevice device(export_tree());
    fs::path folder = device.home().downloads();
    // Serves as the destination of the last case, and is the only name that may be in the
    // downloads folder after the loop.
    fs::create_directories(folder / "a folder");
    struct Case {
        const char* name;
        std::string file_id;
        fs::path destination;
        std::string error;
    };
    // The first two cases fail on the device at different steps: a missing file at the request for
    // its information, a folder only when it is opened as a file. The other two fail on the
    // computer, with the system's error numbers 2 (ENOENT) and 21 (EISDIR).
    const Case cases[] = {
        { "MissingFile", "live:DCIM/none.jpg", folder / "none.jpg",
            "AFC get_file_info error on DCIM/none.jpg" },
        { "Folder", "live:DCIM/100APPLE", folder / "100APPLE", "AFC open file failed for DCIM/100APPLE" },
        { "NoDestinationFolder", "live:DCIM/big.bin", folder / "missing" / "big.bin",
            "No such file or directory (os error 2)" },
        { "DestinationIsAFolder", "live:DCIM/big.bin", folder / "a folder", "Is a directory (os error 21)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRunner runner({ c.destination.string() });
        auto answer = qt::call(runner.handle(), "export_live_file", export_payload(c.file_id));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.ordered(), c.error);
    }
    // Checked once for all the cases: no "missing" folder was created to make the destination
    // valid, and no partial or temporary file stayed behind.
    EXPECT_EQ(folder_names(folder), std::vector<std::string> { "a folder" });
    // The file must not be saved inside a folder that was chosen as the destination, either.
    EXPECT_TRUE(folder_names(folder / "a folder").empty());
}
