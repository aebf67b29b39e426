// Exports onto the drives users keep: an NTFS image mounted with ntfs-3g and
// an exFAT image mounted with exfat-fuse, each on a loop device, as Debian
// mounts them. Both refuse renameat2's RENAME_NOREPLACE (EINVAL); ntfs-3g
// keeps hard links, exfat-fuse does not, and exFAT takes no ':' or '?' and
// holds "IMG_0001.JPG" and "img_0001.jpg" as one name. Every export of the
// program runs onto them as the page calls it: all files whole, byte for
// byte, a second export beside the first, the refused names written as their
// portable names and told, the case pair told apart; the program killed in
// the middle of an export leaves only whole files once it starts again.
// A backup kept under a folder name that is not UTF-8 is found and read.
//
// The drives need root (loop devices, FUSE) and Debian's ntfs-3g,
// exfat-fuse and exfatprogs (scripts/bootstrap); elsewhere the tests skip,
// saying why.
#include "backup/deletion/deletion_guard.h"
#include "backupgen.h"
#include "batch_runs.h"
#include "build_paths.h"
#include "platform/files/paths.h"
#include "temp_home.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace drives_test {

namespace fs = std::filesystem;
namespace qt = quarnel::testing;
namespace platform = quarnel::platform;
using nlohmann::json;
using quarnel::backup::deletion::remove_unfinished_output;

constexpr std::string_view chat_jid = "905551112233@s.whatsapp.net";
constexpr std::string_view refused_name = "Toplantı 10:30?.JPG";
constexpr std::string_view portable_name = "Toplantı 10_30_.JPG";
constexpr std::uint64_t large_size = 24'000'000;

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A shell command's exit status, its output thrown away.
int run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string output_of(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A drive image of one kind on a loop device, mounted as Debian mounts it;
// unmounted and detached when it goes.
class Drive {
public:
    // None, and `why`, where this machine cannot make one.
    static std::unique_ptr<Drive> make(const std::string& kind, const fs::path& base, std::string& why)
    {
        if (::geteuid() != 0) {
            why = "loop devices and FUSE mounts need root";
            return nullptr;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why = "no /dev/fuse";
            return nullptr;
        }
        const char* maker = kind == "ntfs" ? "/usr/sbin/mkntfs" : "/usr/sbin/mkfs.exfat";
        const char* mounter = kind == "ntfs" ? "/usr/bin/ntfs-3g" : "/usr/sbin/mount.exfat-fuse";
        for (const char* tool : { maker, mounter, "/usr/sbin/losetup" })
            if (::access(tool, X_OK) != 0) {
                why = fmt::format("{} is not installed (scripts/bootstrap installs it)", tool);
                return nullptr;
            }
        auto drive = std::unique_ptr<Drive>(new Drive());
        drive->m_image = base / (kind + ".img");
        drive->m_mount_point = base / (kind + "-drive");
        fs::create_directories(drive->m_mount_point);
        if (run(fmt::format("truncate -s 160M '{}'", drive->m_image.string())) != 0) {
            why = "cannot make the image";
            return nullptr;
        }
        auto made = kind == "ntfs" ? run(fmt::format("{} -F -Q -q '{}'", maker, drive->m_image.string()))
                                   : run(fmt::format("{} '{}'", maker, drive->m_image.string()));
        if (made != 0) {
            why = fmt::format("{} failed", maker);
            return nullptr;
        }
        drive->m_loop
            = output_of(fmt::format("losetup --find --show '{}' 2>/dev/null", drive->m_image.string()));
        if (!drive->m_loop.starts_with("/dev/loop")) {
            why = "no loop device could be attached";
            return nullptr;
        }
        // udisks mounts NTFS with windows_names: the names Windows refuses
        // are refused here too.
        auto mounted = kind == "ntfs"
            ? run(fmt::format(
                "{} -o windows_names '{}' '{}'", mounter, drive->m_loop, drive->m_mount_point.string()))
            : run(fmt::format("{} '{}' '{}'", mounter, drive->m_loop, drive->m_mount_point.string()));
        if (mounted != 0) {
            why = fmt::format("{} could not mount the image", mounter);
            return nullptr;
        }
        drive->m_mounted = true;
        return drive;
    }

    ~Drive()
    {
        if (m_mounted)
            for (int attempt = 0;
                 attempt < 50 && run(fmt::format("umount '{}'", m_mount_point.string())) != 0; ++attempt)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!m_loop.empty()) run(fmt::format("losetup -d '{}'", m_loop));
    }

    const fs::path& root() const { return m_mount_point; }

private:
    Drive() = default;
    fs::path m_image;
    fs::path m_mount_point;
    std::string m_loop;
    bool m_mounted = false;
};

struct Source {
    std::string file_id;
    std::string name; // the camera-roll file's own name
    std::string content;
};

struct Backup {
    fs::path path;
    std::vector<Source> photos; // the camera roll, in the index's order
};

// One plain backup: six camera-roll files (a large one, a case pair, a name
// with ':' and '?'), a WhatsApp chat and a calendar.
const Backup& backup()
{
    static const Backup made = [] {
        const std::vector<std::pair<std::string, std::uint64_t>> photos = {
            { "Media/DCIM/100APPLE/IMG_0001.JPG", 300'001 },
            { "Media/DCIM/100APPLE/img_0001.jpg", 20'002 },
            { "Media/DCIM/100APPLE/" + std::string(refused_name), 5'003 },
            { "Media/DCIM/100APPLE/IMG_0004.HEIC", 700'004 },
            { "Media/DCIM/101APPLE/IMG_0005.MOV", large_size },
            { "Media/DCIM/101APPLE/IMG_0006.PNG", 1'006 },
        };
        const auto& b = qt::generated_once("drives", [&] {
            json files = json::array();
            for (const auto& [path, size] : photos)
                files.push_back({ { "domain", "CameraRollDomain" }, { "path", path }, { "size", size } });
            json messages = json::array();
            for (int i = 0; i < 200; ++i)
                messages.push_back({ { "text", fmt::format("İleti {}: şimdi mi?", i) },
                    { "date", 732000000.0 + i }, { "fromMe", i % 2 == 0 }, { "status", 0 } });
            json events = json::array();
            for (int i = 0; i < 50; ++i)
                events.push_back({ { "summary", fmt::format("Toplantı {}", i) },
                    { "start", 732000000 + i * 3600 }, { "end", 732000000 + i * 3600 + 1800 } });
            json apps = json::array({
                { { "app", "whatsapp" },
                    { "chats",
                        json::array(
                            { { { "jid", chat_jid }, { "name", "Ayşe" }, { "messages", messages } } }) } },
                { { "app", "calendar" }, { "events", events } },
            });
            return json { { "backups",
                json::array({ { { "folder", "PLAIN01" }, { "files", files }, { "apps", apps } } }) } };
        }).backups.at(0);
        Backup result { b.path, {} };
        for (const auto& [path, size] : photos) {
            const auto* file = b.find_file("CameraRollDomain", path);
            if (!file || !file->stored) throw std::runtime_error("the generated backup lacks " + path);
            result.photos.push_back(
                { file->file_id, fs::path(path).filename().string(), read_all(file->stored_path) });
        }
        return result;
    }();
    return made;
}

std::vector<std::string> photo_ids()
{
    std::vector<std::string> ids;
    for (const auto& photo : backup().photos)
        ids.push_back(photo.file_id);
    return ids;
}

using RunTree = qt::DialogRunTree;

// A program of its own that answers the calls one by one.
class Program {
public:
    explicit Program(const RunTree& tree)
        : m_child(tree.start())
    {
    }
    ~Program()
    {
        m_child->close_input();
        m_child->wait();
    }
    json call(const std::string& name, const json& payload)
    {
        m_child->write_line(qt::call_line(name, payload));
        auto answer = qt::next_answer(*m_child);
        if (!answer) throw std::runtime_error(name + ": no answer");
        return *answer;
    }
    // The call's value; a failure fails the test.
    json ok(const std::string& name, const json& payload)
    {
        auto answer = call(name, payload);
        if (!answer.contains("ok")) throw std::runtime_error(name + ": " + answer.dump());
        return answer["ok"];
    }

private:
    std::unique_ptr<qt::ChildProcess> m_child;
};

// name -> content of the regular files of a folder; other entries as marks.
std::map<std::string, std::string> files_in(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()]
            = entry.is_regular_file() ? read_all(entry.path()) : std::string("<not a file>");
    return files;
}

// What is wrong with a folder that two exports of the camera roll filled:
// each source twice, whole, every name told apart, and nothing else.
std::vector<std::string> problems_of_two_exports(const fs::path& folder, bool folds_case)
{
    std::vector<std::string> problems;
    std::map<std::string, int> wanted; // content -> copies still expected
    for (const auto& photo : backup().photos)
        wanted[photo.content] += 2;
    for (const auto& [name, content] : files_in(folder)) {
        if (name.starts_with(".") || name.ends_with(".partial") || name.ends_with(".tmp")) {
            problems.push_back("a temporary file is left: " + name);
            continue;
        }
        auto found = wanted.find(content);
        if (found == wanted.end() || found->second == 0) {
            problems.push_back(
                fmt::format("{}: {} bytes that no source holds twice over", name, content.size()));
            continue;
        }
        --found->second;
    }
    for (const auto& [content, left] : wanted)
        if (left != 0)
            problems.push_back(fmt::format("a source of {} bytes is missing {} times", content.size(), left));
    auto names = files_in(folder);
    if (!names.contains(std::string(portable_name)))
        problems.push_back(fmt::format("no {} for {}", portable_name, refused_name));
    // Where the drive folds case, whichever of the pair came first holds the
    // name (the copies run side by side) and the other goes on to the next.
    bool upper = names.contains("IMG_0001.JPG");
    bool lower = names.contains("img_0001.jpg");
    if (folds_case ? !(upper || lower) : !(upper && lower))
        problems.push_back("the case pair lost its own names");
    return problems;
}

std::string comparable(std::string content)
{
    for (std::size_t at; (at = content.find("\nDTSTAMP:")) != std::string::npos;)
        content.erase(at + 1, content.find('\n', at + 1) - at);
    return content;
}

class Drives : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        std::string why;
        m_drive = Drive::make(GetParam(), m_home.root(), why);
        if (!m_drive) GTEST_SKIP() << "no " << GetParam() << " drive here: " << why;
    }
    bool folds_case() const { return GetParam() == "exfat"; }

    qt::TempHome m_home;
    std::unique_ptr<Drive> m_drive;
};

// The bulk export and the photo export, each twice into one folder; the
// answers name the portable name they wrote and fail nothing.
TEST_P(Drives, ManyFileExportsLandWholeBesideEachOther)
{
    RunTree tree(m_home.root(), "many");
    Program program(tree);
    auto ids = photo_ids();
    auto bulk = m_drive->root() / "bulk";
    auto timed_bulk = [&](const fs::path& folder) {
        auto started = std::chrono::steady_clock::now();
        auto answer = program.ok("bulk_export_backup_files",
            { { "backupPath", backup().path.string() }, { "fileIds", ids },
                { "outputDir", folder.string() } });
        return std::pair { answer,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() };
    };
    // The same export onto this computer's own disk, measured in the same run.
    auto local_seconds = timed_bulk(tree.out() / "bulk-local").second;
    for (int round = 0; round < 2; ++round) {
        auto [answer, seconds] = timed_bulk(bulk);
        if (round == 0)
            std::printf("bulk export of %zu files: %.3f s onto the %s drive, %.3f s onto the run's own "
                        "folder (%.1fx)\n",
                ids.size(), seconds, GetParam().c_str(), local_seconds, seconds / local_seconds);
        EXPECT_EQ(answer["exportedCount"], 6) << answer.dump();
        EXPECT_EQ(answer["failedCount"], 0) << answer.dump();
        EXPECT_EQ(answer["failures"], json::array()) << answer.dump();
        ASSERT_EQ(answer["renamedFiles"].size(), 1u) << answer.dump();
        EXPECT_EQ(answer["renamedFiles"][0]["fileId"], backup().photos[2].file_id);
        EXPECT_EQ(answer["renamedFiles"][0]["name"], refused_name);
        EXPECT_EQ(answer["renamedFiles"][0]["writtenAs"],
            round == 0 ? std::string(portable_name) : "Toplantı 10_30__1.JPG");
    }
    EXPECT_EQ(problems_of_two_exports(bulk, folds_case()), std::vector<std::string> {});

    auto photos = m_drive->root() / "photos";
    for (int round = 0; round < 2; ++round) {
        auto answer = program.ok("export_photos_to_disk",
            { { "backupPath", backup().path.string() }, { "fileIds", ids }, { "outputDir", photos.string() },
                { "reuseExportDir", photos.string() } });
        EXPECT_EQ(answer["exportedCount"], 6) << answer.dump();
        EXPECT_EQ(answer["failedFileIds"], json::array()) << answer.dump();
        EXPECT_EQ(answer["failures"], json::array()) << answer.dump();
        ASSERT_EQ(answer["renamedFiles"].size(), 1u) << answer.dump();
        EXPECT_EQ(answer["renamedFiles"][0]["name"], refused_name);
        EXPECT_TRUE(fs::exists(photos / answer["renamedFiles"][0]["writtenAs"].get<std::string>()));
    }
    EXPECT_EQ(problems_of_two_exports(photos, folds_case()), std::vector<std::string> {});
}

// The single export to a name the drive refuses writes its portable name and
// answers it, and a second one goes beside the first; the WhatsApp exports
// and the calendar write the same bytes as onto this computer's own disk.
TEST_P(Drives, SingleFileWhatsAppAndCalendarExportsLandWhole)
{
    RunTree tree(m_home.root(), "single");
    const auto& refused = backup().photos[2];
    auto single = m_drive->root() / "single";
    fs::create_directories(single);
    // The dialog's answers, read once at the start: the same name twice.
    std::ofstream(tree.dialogs()) << (single / refused_name).string() << "\n"
                                  << (single / refused_name).string() << "\n";
    Program program(tree);
    std::set<std::string> answered;
    for (int round = 0; round < 2; ++round) {
        auto answer = program.ok("export_backup_file",
            { { "backupPath", backup().path.string() }, { "fileId", refused.file_id } });
        answered.insert(answer.get<std::string>());
        EXPECT_EQ(read_all(answer.get<std::string>()), refused.content);
    }
    EXPECT_EQ(answered,
        (std::set<std::string> {
            (single / portable_name).string(), (single / "Toplantı 10_30__1.JPG").string() }));
    EXPECT_EQ(files_in(single).size(), 2u);

    // The same exports onto the tree's own folder tell what the drive must hold.
    auto local = tree.out() / "local";
    auto drive = m_drive->root() / "whatsapp";
    for (const auto& folder : { local, drive }) {
        json chats = json::array({ chat_jid });
        program.ok("export_whatsapp_csv",
            { { "backupPath", backup().path.string() }, { "chatJids", chats },
                { "outputDir", folder.string() } });
        program.ok("export_whatsapp_json",
            { { "backupPath", backup().path.string() }, { "chatJids", chats },
                { "outputDir", folder.string() } });
        program.ok("export_whatsapp_leads",
            { { "backupPath", backup().path.string() }, { "outputDir", folder.string() } });
        // Again: these exports replace their own files.
        program.ok("export_whatsapp_csv",
            { { "backupPath", backup().path.string() }, { "chatJids", chats },
                { "outputDir", folder.string() } });
        program.ok("export_calendar_ics",
            { { "backupPath", backup().path.string() }, { "outputFile", (folder / "takvim.ics").string() } });
        program.ok("export_calendar_ics",
            { { "backupPath", backup().path.string() },
                { "outputFile", (folder / "takvim 10:30?.ics").string() } });
    }
    auto expected = files_in(local);
    auto written = files_in(drive);
    ASSERT_EQ(expected.size(), 5u);
    if (GetParam() == "ntfs" || GetParam() == "exfat") {
        // The refused calendar name went to its portable one.
        auto node = expected.extract("takvim 10:30?.ics");
        node.key() = "takvim 10_30_.ics";
        expected.insert(std::move(node));
    }
    ASSERT_EQ(written.size(), expected.size());
    for (const auto& [name, content] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(written.contains(name));
        EXPECT_EQ(comparable(written[name]), comparable(content));
    }
}

// The fallback itself: the drive's way is learned at the first refusal and
// kept; no file is ever replaced, a name taken in another case counts as
// taken where the drive folds case, and nothing but the placed file is left.
TEST_P(Drives, TheRenameFallbackKeepsBothPromises)
{
    auto folder = m_drive->root() / "fallback";
    fs::create_directories(folder);
    auto expected_way = GetParam() == "ntfs" ? platform::NoReplaceWay::Link : platform::NoReplaceWay::Reserve;
    platform::NoReplaceRenamer first(folder);
    EXPECT_EQ(first.way(), platform::NoReplaceWay::Rename) << "nothing learned yet";
    qt::write_file(folder / ".a.tmp", "yeni");
    qt::write_file(folder / "Taken.jpg", "kullanıcının");
    // The kernel itself refuses a name it finds taken, before it asks the
    // drive: nothing is learned yet.
    auto refused = first.place(folder / ".a.tmp", folder / "Taken.jpg");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_number, EEXIST) << refused.error().text();
    EXPECT_EQ(read_all(folder / "Taken.jpg"), "kullanıcının");
    ASSERT_TRUE(first.place(folder / ".a.tmp", folder / "free.jpg"));
    EXPECT_EQ(first.way(), expected_way);
    EXPECT_EQ(read_all(folder / "free.jpg"), "yeni");
    EXPECT_EQ(files_in(folder).size(), 2u);
    // By the learned way: a taken name, in its own case or, where the drive
    // folds case, in another, is refused and left as it was.
    qt::write_file(folder / ".b.tmp", "ikinci");
    std::vector<std::string> taken = { "Taken.jpg", "free.jpg" };
    if (folds_case()) taken.push_back("taken.JPG");
    for (const auto& name : taken) {
        auto again = first.place(folder / ".b.tmp", folder / name);
        ASSERT_FALSE(again) << name;
        EXPECT_EQ(again.error().error_number, EEXIST) << name;
    }
    EXPECT_EQ(read_all(folder / "Taken.jpg"), "kullanıcının");
    EXPECT_EQ(read_all(folder / "free.jpg"), "yeni");
    ASSERT_TRUE(first.place(folder / ".b.tmp", folder / "b.jpg"));
    EXPECT_EQ(read_all(folder / "b.jpg"), "ikinci");
    EXPECT_EQ(files_in(folder).size(), 3u) << "nothing but the placed files";
    // Another renamer of the same drive starts from what was learned.
    platform::NoReplaceRenamer second(folder);
    EXPECT_EQ(second.way(), expected_way);
}

// On a drive that keeps no birth time, the next start removes a partial
// file by the identity written down before its first byte, never by its
// times: an empty partial file of no line may be the user's, and stays.
TEST_P(Drives, TheSweepTellsAPartialFileByItsIdentityAlone)
{
    auto folder = m_drive->root() / "sweep";
    fs::create_directories(folder);
    qt::write_file(folder / "IMG_0001.JPG.partial", "");
    qt::write_file(folder / "IMG_0002.JPG.partial", "bytes");
    qt::write_file(folder / "IMG_0003.JPG.partial", "");
    auto owner = static_cast<std::uint32_t>(::getpid());
    auto identified = [&](const char* name) {
        struct stat file {
        }, holder {};
        EXPECT_EQ(::stat((folder / name).c_str(), &file), 0);
        EXPECT_EQ(::stat(folder.c_str(), &holder), 0);
        return platform::UnfinishedOutput { folder / name, static_cast<std::uint64_t>(file.st_dev),
            static_cast<std::uint64_t>(file.st_ino), static_cast<std::uint64_t>(holder.st_dev),
            static_cast<std::uint64_t>(holder.st_ino) };
    };
    auto one = identified("IMG_0001.JPG.partial");
    auto two = identified("IMG_0002.JPG.partial");
    EXPECT_TRUE(remove_unfinished_output(one, owner));
    EXPECT_TRUE(remove_unfinished_output(two, owner)) << "identified: its bytes are the program's";
    EXPECT_FALSE(remove_unfinished_output(platform::UnfinishedOutput { folder / "IMG_0003.JPG.partial", 0, 0,
                                              one.folder_device, one.folder_inode },
        owner))
        << "no identity: no proof, whatever its size and times";
    EXPECT_EQ(files_in(folder).size(), 1u);
}

// The program killed at points over a bulk export and a photo export onto the
// drive, then started again: only whole files under final names, no
// temporary or partial file, no list of unfinished files.
TEST_P(Drives, AKillMidExportLeavesOnlyWholeFiles)
{
    const std::vector<std::pair<std::string, std::string>> kinds
        = { { "bulk", "bulk_export_backup_files" }, { "photo", "export_photos_to_disk" } };
    std::set<std::string> sources;
    for (const auto& photo : backup().photos)
        sources.insert(photo.content);
    auto payload_for = [](const std::string& kind, const fs::path& folder) {
        json payload = { { "backupPath", backup().path.string() }, { "fileIds", photo_ids() },
            { "outputDir", folder.string() } };
        if (kind == "photo") payload["reuseExportDir"] = folder.string();
        return payload;
    };
    int runs = 0;
    int cut_short = 0;
    for (const auto& [kind, command] : kinds) {
        // How long a whole export takes here, so that the kills land over it.
        double whole_seconds = 0;
        {
            RunTree tree(m_home.root(), "whole-" + kind);
            Program program(tree);
            auto started = std::chrono::steady_clock::now();
            program.ok(command, payload_for(kind, m_drive->root() / ("whole-" + kind)));
            whole_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
        for (double fraction : { 0.05, 0.3, 0.55, 0.8, 1.1 }) {
            auto delay = std::chrono::microseconds(static_cast<std::int64_t>(whole_seconds * fraction * 1e6));
            SCOPED_TRACE(fmt::format("{} killed after {} us", kind, delay.count()));
            auto folder = m_drive->root() / fmt::format("killed-{}-{}", kind, delay.count());
            RunTree tree(m_home.root(), fmt::format("kill-{}-{}", kind, delay.count()));
            {
                auto child = tree.start();
                // Started, and through its first answer, before the export's line.
                child->write_line(qt::call_line("list_local_backups", json::object()));
                ASSERT_TRUE(qt::next_answer(*child));
                child->write_line(qt::call_line(command, payload_for(kind, folder)));
                std::this_thread::sleep_for(delay);
                child->send_signal(SIGKILL);
                child->wait();
            }
            // What the killed run wrote down, told when a file stays.
            std::string written_down;
            fs::path lists = tree.root() / "home/.local/share/Quarnel/unfinished-outputs";
            if (fs::exists(lists))
                for (const auto& list : fs::directory_iterator(lists))
                    written_down += read_all(list.path());
            std::string before;
            if (fs::exists(folder))
                for (const auto& [name, content] : files_in(folder)) {
                    struct stat info { };
                    ::stat((folder / name).c_str(), &info);
                    before += fmt::format(
                        "{} dev {} inode {} size {}\n", name, info.st_dev, info.st_ino, content.size());
                }
            {
                // The next start removes what the killed run left.
                auto child = tree.start();
                child->close_input();
                EXPECT_EQ(child->wait(std::chrono::seconds(30)), 0);
            }
            ++runs;
            EXPECT_TRUE(!fs::exists(lists) || fs::is_empty(lists)) << "a list of unfinished files is left";
            if (!fs::exists(folder)) {
                ++cut_short;
                continue;
            }
            auto files = files_in(folder);
            cut_short += files.size() < backup().photos.size();
            for (const auto& [name, content] : files) {
                // Where a file cannot be made nameless (exFAT, FUSE drives) it
                // is made empty under its name and written down before its
                // first byte: a kill between the two leaves that empty file,
                // which nothing proves the program's, and no byte of content.
                bool unrecorded_empty = name.ends_with(".partial") && content.empty()
                    && written_down.find("/" + name + "\n") == std::string::npos;
                if (unrecorded_empty) continue;
                EXPECT_FALSE(name.starts_with(".") || name.ends_with(".partial"))
                    << "left: " << name << "\nwritten down:\n"
                    << written_down << "in the folder before the next start:\n"
                    << before;
                EXPECT_TRUE(sources.contains(content)) << name << " holds " << content.size() << " bytes";
            }
        }
        std::printf("%s: whole export %.3f s\n", kind.c_str(), whole_seconds);
    }
    EXPECT_EQ(runs, 10);
    std::printf("%d of %d runs were killed before every file was placed\n", cut_short, runs);
}

// An unlocked encrypted backup's files, decrypted on their way, land on the
// drive whole too: the plaintext byte for byte.
TEST_P(Drives, AnEncryptedBackupsFilesLandWhole)
{
    const auto& b = qt::generated_once("drives-encrypted", [] {
        json files = json::array();
        for (const auto& [path, size] :
            std::vector<std::pair<std::string, int>> { { "Media/DCIM/100APPLE/IMG_0101.JPG", 400'001 },
                { "Media/DCIM/100APPLE/" + std::string(refused_name), 3'002 },
                { "Media/DCIM/100APPLE/IMG_0103.MOV", 2'000'003 } })
            files.push_back({ { "domain", "CameraRollDomain" }, { "path", path }, { "size", size } });
        return json { { "backups",
            json::array({ { { "folder", "SECRET01" }, { "encryption", { { "password", "pw" } } },
                { "files", files } } }) } };
    }).backups.at(0);
    std::vector<std::string> ids;
    std::multiset<std::string> plaintexts;
    for (const auto& file : b.files)
        if (file.domain == "CameraRollDomain" && file.flags == 1) {
            ids.push_back(file.file_id);
            plaintexts.insert(file.sha256);
        }
    ASSERT_EQ(ids.size(), 3u);
    RunTree tree(m_home.root(), "encrypted");
    Program program(tree);
    program.ok("unlock_encrypted_backup",
        { { "backupPath", b.path.string() }, { "password", "pw" }, { "saveToKeychain", false } });
    for (const auto& [command, folder] : { std::pair { "bulk_export_backup_files", "secret-bulk" },
             std::pair { "export_photos_to_disk", "secret-photos" } }) {
        SCOPED_TRACE(command);
        auto out = m_drive->root() / folder;
        json payload
            = { { "backupPath", b.path.string() }, { "fileIds", ids }, { "outputDir", out.string() } };
        if (std::string_view(command) == "export_photos_to_disk") payload["reuseExportDir"] = out.string();
        auto answer = program.ok(command, payload);
        EXPECT_EQ(answer["exportedCount"], 3) << answer.dump();
        std::multiset<std::string> written;
        for (const auto& [name, content] : files_in(out))
            written.insert(qt::sha256_hex(content));
        EXPECT_EQ(written, plaintexts);
        EXPECT_TRUE(fs::exists(out / portable_name));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Drives, ::testing::Values("ntfs", "exfat"), [](const auto& info) { return info.param; });

// A backup kept under a folder whose name is ISO-8859-9, not UTF-8: the
// listing finds it and gives a handle that every command takes back to the
// folder, shown with the replacement character.
TEST(NonUtf8Folders, ABackupUnderSuchAFolderIsFoundAndRead)
{
    qt::TempHome home;
    RunTree tree(home.root(), "non-utf8");
    std::string parent_name = "Yedek\xFE"
                              "ler";
    auto parent = tree.root() / "home/Downloads/iPhone_Backups" / parent_name;
    fs::create_directories(parent);
    fs::copy(backup().path, parent / "PLAIN01", fs::copy_options::recursive);
    Program program(tree);
    auto listed = program.ok("list_local_backups", json::object());
    json found;
    for (const auto& summary : listed)
        if (summary["id"] == "PLAIN01") found = summary;
    ASSERT_TRUE(found.is_object()) << listed.dump();
    auto handle = found["path"].get<std::string>();
    EXPECT_NE(handle.find("Yedek\uFFFDFEler/PLAIN01"), std::string::npos) << handle;

    auto page
        = program.ok("list_backup_files", { { "backupPath", handle }, { "query", "" }, { "offset", 0 } });
    EXPECT_GE(page["files"].size(), 6u) << page.dump().substr(0, 400);
    auto chats = program.ok("get_whatsapp_chats", { { "backupPath", handle } });
    EXPECT_EQ(chats.size(), 1u) << chats.dump().substr(0, 400);
    auto exported = program.ok("export_photos_to_disk",
        { { "backupPath", handle }, { "fileIds", photo_ids() }, { "outputDir", tree.out().string() } });
    EXPECT_EQ(exported["exportedCount"], 6) << exported.dump();

    // Registered under its handle, so the next listing finds it again from
    // its own location.
    auto again = program.ok("list_local_backups", json::object());
    int times = 0;
    for (const auto& summary : again)
        times += summary["path"] == handle;
    EXPECT_EQ(times, 1) << again.dump();
}

} // namespace drives_test
